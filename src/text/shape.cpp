#include "text/shape.h"

#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <numeric>

namespace txt {
namespace {

bool control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

bool neutral(hb_script_t s) { return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN; }

// What is drawn on the character before it: marks, joiners and variation selectors.
bool clings(char32_t c) {
    if (c == 0x200c || c == 0x200d || (c >= 0xfe00 && c < 0xfe10) || (c >= 0xe0100 && c < 0xe01f0)) return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

// Scripts the lyric font was made for: a letter it lacks is taken from a fallback one cluster at a
// time, so that the rest of the line keeps the lyric font's look.
bool ownscript(hb_script_t s) {
    return s == HB_SCRIPT_LATIN || s == HB_SCRIPT_GREEK || s == HB_SCRIPT_CYRILLIC || s == HB_SCRIPT_COMMON;
}

// Spaces, punctuation and marks stay in the face of the character before them when it has
// them, so that a word and what follows it shape as one run.
bool follows(char32_t c) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
        return false;
    default:
        return true;
    }
}

struct Crun {
    size_t from, to;  // characters [from, to)
    int face;
    int level;
    hb_script_t script;
};

// The face of each character. Fonts are chosen for a whole run of one script where one face has
// all its letters (a Tamil letter that a Grantha face also has must stay with the vowel sign only
// the Tamil face has, or HarfBuzz shapes a broken cluster), else for each cluster, else for each
// character. Spaces, punctuation and marks belong to the letters before them.
std::vector<int> faces(Cfaces& f, std::u32string_view text) {
    const size_t n = text.size();
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> own(n), script(n, HB_SCRIPT_COMMON);
    hb_script_t cur = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < n; ++i) {
        own[i] = hb_unicode_script(uf, text[i]);
        if (!neutral(own[i])) cur = own[i];
        script[i] = cur;
    }
    for (size_t i = 0; i < n && script[i] == HB_SCRIPT_COMMON; ++i) script[i] = cur;

    std::vector<int> face(n, -1);
    auto single = [&](size_t i) {
        const char32_t c = text[i];
        if (control(c)) face[i] = i > 0 ? face[i - 1] : 0;
        else if (i > 0 && face[i - 1] >= 0 && follows(c) && f.has(face[i - 1], c)) face[i] = face[i - 1];
        else face[i] = f.facefor(c);
    };
    auto cluster = [&](size_t a, size_t b) {
        bool letters = false;
        for (size_t i = a; i < b; ++i) letters = letters || (!control(text[i]) && !follows(text[i]));
        const int w = letters ? f.faceforall(text.substr(a, b - a)) : -1;
        for (size_t i = a; i < b; ++i) {
            if (w >= 0 && (f.has(w, text[i]) || control(text[i]))) face[i] = w;
            else single(i);
        }
    };
    for (size_t a = 0; a < n;) {
        size_t b = a + 1;
        while (b < n && script[b] == script[a]) ++b;
        int whole = -1;
        if (!ownscript(script[a])) {
            std::u32string letters;
            for (size_t i = a; i < b; ++i)
                if (!neutral(own[i]) || clings(text[i])) letters += text[i];
            if (!letters.empty()) whole = f.faceforall(letters);
        }
        if (whole >= 0) {
            for (size_t i = a; i < b; ++i) {
                if (!neutral(own[i]) || clings(text[i]) || control(text[i]) || f.has(whole, text[i])) face[i] = whole;
                else single(i);
            }
        } else {
            for (size_t c = a; c < b;) {
                size_t d = c + 1;
                while (d < b && (clings(text[d]) || text[d - 1] == 0x200d)) ++d;
                cluster(c, d);
                c = d;
            }
        }
        a = b;
    }
    return face;
}

}  // namespace

Cshaped shape(Cfaces& f, std::u32string_view text) {
    Cshaped out;
    const size_t n = text.size();
    if (n == 0) return out;

    // Paragraph direction from the first strong character; levels per character.
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n, 0);
    std::vector<FriBidiChar> chars(text.begin(), text.end());
    fribidi_get_bidi_types(chars.data(), static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(chars.data(), static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
    FriBidiParType dir = FRIBIDI_PAR_ON;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n), &dir,
                                             levels.data()))
        std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
    out.rtl = FRIBIDI_IS_RTL(dir);

    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    std::vector<int> face = faces(f, text);

    // Runs of one face, one level and one script (characters common to scripts join either).
    std::vector<Crun> runs;
    for (size_t i = 0; i < n; ++i) {
        hb_script_t s = hb_unicode_script(uf, text[i]);
        const bool nt = neutral(s);
        if (!runs.empty()) {
            Crun& r = runs.back();
            bool samescript = nt || r.script == HB_SCRIPT_COMMON || r.script == s;
            if (r.face == face[i] && r.level == levels[i] && samescript) {
                if (r.script == HB_SCRIPT_COMMON && !nt) r.script = s;
                r.to = i + 1;
                continue;
            }
        }
        runs.push_back({i, i + 1, face[i], levels[i], nt ? HB_SCRIPT_COMMON : s});
    }

    // Visual order of the runs: from the highest level down to the lowest odd one, each sequence of
    // runs at that level or above is reversed.
    std::vector<size_t> order(runs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    int maxlevel = 0, minodd = 255;
    for (const Crun& r : runs) {
        maxlevel = std::max(maxlevel, r.level);
        if (r.level & 1) minodd = std::min(minodd, r.level);
    }
    for (int lvl = maxlevel; lvl >= minodd && lvl > 0; --lvl)
        for (size_t a = 0; a < order.size();) {
            if (runs[order[a]].level < lvl) {
                ++a;
                continue;
            }
            size_t b = a;
            while (b < order.size() && runs[order[b]].level >= lvl) ++b;
            std::reverse(order.begin() + long(a), order.begin() + long(b));
            a = b;
        }

    hb_buffer_t* buf = hb_buffer_create();
    int64_t pen = 0;  // 26.6
    for (size_t k : order) {
        const Crun& r = runs[k];
        if (r.face < 0) continue;
        auto* font = static_cast<hb_font_t*>(f.hbfont(r.face));
        if (!font) continue;
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(n),
                            static_cast<unsigned>(r.from), static_cast<int>(r.to - r.from));
        hb_buffer_set_direction(buf, (r.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, r.script);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(font, buf, nullptr, 0);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        for (unsigned g = 0; g < count; ++g) {
            uint32_t cl = info[g].cluster;
            bool skip = cl < n && control(text[cl]);
            if (!skip && info[g].codepoint != 0) {
                Cplaced p;
                p.face = r.face;
                p.gid = info[g].codepoint;
                p.x = static_cast<int32_t>((pen + pos[g].x_offset + 32) >> 6);
                p.y = static_cast<int32_t>((pos[g].y_offset + 32) >> 6);
                p.cluster = cl;
                p.adv = static_cast<int32_t>(((pen + pos[g].x_advance + 32) >> 6) - ((pen + 32) >> 6));
                out.glyphs.push_back(p);
                pen += pos[g].x_advance;
            }
        }
    }
    hb_buffer_destroy(buf);
    out.width = static_cast<int32_t>((pen + 32) >> 6);
    return out;
}

std::vector<Csyllout> shapesylls(Cfaces& f, const std::vector<std::u32string_view>& sylls) {
    std::vector<Csyllout> out(sylls.size());
    std::u32string all;
    std::vector<size_t> starts;
    for (auto s : sylls) {
        starts.push_back(all.size());
        all += s;
    }
    Cshaped line = shape(f, all);
    // A syllable's width is the advance of its glyphs; its glyphs keep their place in the line.
    std::vector<int32_t> left(sylls.size(), 0);
    auto owner = [&](uint32_t cluster) {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), size_t(cluster)) - starts.begin()) - 1;
    };
    for (const Cplaced& p : line.glyphs) out[owner(p.cluster)].width += p.adv;
    int32_t before = 0;
    for (size_t k = 0; k < sylls.size(); ++k) {
        left[k] = before;
        before += out[k].width;
    }
    for (const Cplaced& p : line.glyphs) {
        size_t k = owner(p.cluster);
        Cplaced q = p;
        q.x -= left[k];
        out[k].glyphs.push_back(q);
    }
    return out;
}

bool canbreak(std::u32string_view s, size_t i) {
    if (i == 0 || i >= s.size()) return false;
    if (s[i] == 0x200d || s[i - 1] == 0x200d) return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), s[i])) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        return false;
    default:
        return true;
    }
}

}  // namespace txt
