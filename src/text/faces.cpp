/*
 * Chooses the installed fonts that text is drawn with. fontconfig sorts the installed scalable
 * sans-serif faces once per process, and fallbackfor caches, under a mutex, the first face in that
 * list that claims a character. Cfaces keeps the caller's face at index 0, opens fallbacks through
 * FreeType on demand at the same pixel size, and remembers its choices per character and per set
 * of characters. Characters that no face draws are reported once per script through a handler that
 * can be replaced. familyfor names a family for text drawn elsewhere, re-sorting the faces for
 * Chinese, Japanese or Korean text.
 */
#include "text/faces.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace txt {
namespace {

// One candidate face: family, file, face index within that file, and a reference of its own to the
// character set, so the set outlives the font set that is destroyed after sorting.
struct Cfallback {
    std::string family;
    std::string file;
    int index = 0;
    FcCharSet* chars = nullptr;
};

std::mutex mx;  // the fallback list, the choices made from it and the missing-script report

// Scalable faces in fontconfig's order for a sans-serif face (for a language: "sans-serif:lang=ko").
std::vector<Cfallback> sortfaces(const char* pattern) {
    std::vector<Cfallback> list;
    if (!FcInit()) return list;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) return list;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    // With trim off, every matching face stays in the list, not just those that add coverage.
    FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &res);
    FcPatternDestroy(pat);
    if (!set) return list;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* cs = nullptr;
        FcBool scalable = FcFalse;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) != FcResultMatch || !cs) continue;
        // A face that lacks the FC_SCALABLE property is kept; only one that says it is not
        // scalable is dropped.
        if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
        Cfallback f;
        f.file = reinterpret_cast<const char*>(file);
        FcChar8* fam = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            f.family = reinterpret_cast<const char*>(fam);
        // The result is not checked, so a face without FC_INDEX keeps index 0.
        FcPatternGetInteger(p, FC_INDEX, 0, &f.index);
        f.chars = FcCharSetCopy(cs);
        list.push_back(std::move(f));
    }
    FcFontSetDestroy(set);
    return list;
}

// Sorted once per process.
const std::vector<Cfallback>& fallbacks() {
    static std::vector<Cfallback> list;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for the single sort; the list is never changed
    // afterwards, so it is read without mx.
    std::call_once(once, [] { list = sortfaces("sans-serif"); });
    return list;
}

// Chinese, Japanese and Korean share their characters but not their forms: a player should draw
// them with the face made for the language. Kana say Japanese, hangul Korean; Chinese is told
// traditional or simplified by the common characters that only one of the two writes so.
const char* cjklang(std::u32string_view text) {
    static const std::u32string simp = U"们这来说个时为会对过还没国么发后爱让问边门电话经长书车东马鸟鱼无与风飞云梦泪恋忆声乐听双远温谁变亲岁";
    static const std::u32string trad = U"們這來說個時為會對過還沒國麼發後愛讓問邊門電話經長書車東馬鳥魚無與風飛雲夢淚戀憶聲樂聽雙遠溫誰變親歲";
    size_t kana = 0, hangul = 0, han = 0, s = 0, t = 0;
    for (char32_t c : text) {
        // The counted blocks are hiragana and katakana, then hangul syllables, jamo and
        // compatibility jamo, then CJK ideographs and extension A.
        if (c >= 0x3040 && c < 0x3100) ++kana;
        else if ((c >= 0xac00 && c < 0xd7b0) || (c >= 0x1100 && c < 0x1200) || (c >= 0x3130 && c < 0x3190)) ++hangul;
        else if ((c >= 0x4e00 && c < 0xa000) || (c >= 0x3400 && c < 0x4dc0)) ++han;
        if (simp.find(c) != std::u32string::npos) ++s;
        if (trad.find(c) != std::u32string::npos) ++t;
    }
    // Any kana means Japanese even among many han characters, and any hangul means Korean.
    if (kana > 0) return "ja";
    if (hangul > 0) return "ko";
    // A tie, including no marked characters at all, gives zh-cn; 2 traditional against 1
    // simplified gives zh-tw.
    if (han > 0) return t > s ? "zh-tw" : "zh-cn";
    return nullptr;
}

// Misses are stored as -1, so a character no face has is searched only once.
std::unordered_map<char32_t, int>& fallbackcache() {
    static std::unordered_map<char32_t, int> m;
    return m;
}

missingfn& missinghandler() {
    static missingfn fn = [](const std::string& script) {
        std::fprintf(stderr, "canzio: no installed font has the %s script; its text is left out\n", script.c_str());
    };
    return fn;
}

void reportmissing(char32_t c) {
    hb_script_t s = hb_unicode_script(hb_unicode_funcs_get_default(), c);
    char tag[5] = {};
    hb_tag_to_string(hb_script_to_iso15924_tag(s), tag);
    static std::set<std::string> told;
    // Common and Unknown characters share the single name "symbol", so they are reported once
    // between them.
    std::string name = s == HB_SCRIPT_COMMON || s == HB_SCRIPT_UNKNOWN ? "symbol" : tag;
    missingfn fn;
    {
        std::lock_guard<std::mutex> lk(mx);
        // The name is checked under mx, so each is told once across threads.
        if (!told.insert(name).second) return;
        fn = missinghandler();
    }
    // The handler is copied and called outside the lock, so a handler that calls setmissing does
    // not deadlock on the non-recursive mutex.
    if (fn) fn(name);
}

// Index into fallbacks() of the first face that has c; -1 when none.
int fallbackfor(char32_t c) {
    // This is taken before locking, since the first call may sort under call_once.
    const auto& list = fallbacks();
    {
        std::lock_guard<std::mutex> lk(mx);
        auto& cache = fallbackcache();
        auto it = cache.find(c);
        if (it != cache.end()) return it->second;
    }
    // The search runs unlocked; two threads may both search one character, and both then store the
    // same index.
    int found = -1;
    for (size_t i = 0; i < list.size() && found < 0; ++i)
        if (FcCharSetHasChar(list[i].chars, c)) found = static_cast<int>(i);
    std::lock_guard<std::mutex> lk(mx);
    fallbackcache()[c] = found;
    return found;
}

bool control(char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }

// Beyond the controls, this takes the space, the no-break space and U+2000 to U+200F, which covers
// the spaces, the zero-width characters and the direction marks.
bool blank(char32_t c) { return control(c) || c == ' ' || c == 0xa0 || (c >= 0x2000 && c <= 0x200f); }

}  // namespace

std::string familyfor(std::u32string_view text, const std::string& preferred) {
    static std::mutex lk;
    // Guarded by its own mutex: one sorted list per language, made on first use; an empty list
    // leaves the general order in use.
    static std::unordered_map<std::string, std::vector<Cfallback>> bylang;
    const char* lang = cjklang(text);
    const std::vector<Cfallback>* sorted = &fallbacks();
    if (lang) {
        std::lock_guard<std::mutex> g(lk);
        auto it = bylang.find(lang);
        if (it == bylang.end()) it = bylang.emplace(lang, sortfaces((std::string("sans-serif:lang=") + lang).c_str())).first;
        if (!it->second.empty()) sorted = &it->second;
    }
    const auto& list = *sorted;
    std::vector<char32_t> need;
    {
        FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(preferred.c_str()));
        FcCharSet* has = nullptr;
        FcPattern* m = nullptr;
        if (pat) {
            FcConfigSubstitute(nullptr, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult res = FcResultNoMatch;
            m = FcFontMatch(nullptr, pat, &res);
            // Without a pattern or a match, has stays null and every non-blank character counts as
            // needed.
            if (m) FcPatternGetCharSet(m, FC_CHARSET, 0, &has);
        }
        for (char32_t c : text)
            if (!blank(c) && (!has || !FcCharSetHasChar(has, c)) && std::find(need.begin(), need.end(), c) == need.end())
                need.push_back(c);
        if (m) FcPatternDestroy(m);
        if (pat) FcPatternDestroy(pat);
    }
    if (need.empty()) return preferred;
    size_t best = 0;
    std::string family = preferred;
    // Only a strictly larger count wins, so among equals the earlier face is kept; for example,
    // with 3 needed, A having 2 and then B having 3, B wins and the loop stops. When no face has
    // any of them, preferred is returned.
    for (const Cfallback& f : list) {
        size_t n = 0;
        for (char32_t c : need) n += FcCharSetHasChar(f.chars, c) ? 1 : 0;
        if (n > best && !f.family.empty()) {
            best = n;
            family = f.family;
            if (n == need.size()) break;
        }
    }
    return family;
}

bool righttoleft(std::u32string_view text) {
    for (char32_t c : text)
        if (FRIBIDI_IS_LETTER(fribidi_get_bidi_type(c)) && FRIBIDI_IS_RTL(fribidi_get_bidi_type(c))) return true;
    return false;
}

void setmissing(missingfn fn) {
    std::lock_guard<std::mutex> lk(mx);
    missinghandler() = std::move(fn);
}

bool needsshaping(char32_t c) {
    return (c >= 0x0300 && c < 0x0370) ||   // combining marks
           (c >= 0x0590 && c < 0x1000) ||   // Hebrew, Arabic, Syriac, Thaana, N'Ko, Indic, Thai, Lao, Tibetan
           (c >= 0x1000 && c < 0x1200) ||   // Myanmar, Georgian, Hangul jamo
           (c >= 0x1700 && c < 0x1900) ||   // Philippine scripts, Khmer, Mongolian
           (c >= 0x1a00 && c < 0x1b80) || (c >= 0x1dc0 && c < 0x1e00) ||
           (c >= 0x200b && c < 0x2010) || (c >= 0x202a && c < 0x202f) || (c >= 0x2066 && c < 0x206a) ||
           (c >= 0xa800 && c < 0xa8e0) || (c >= 0xa980 && c < 0xaa60) || (c >= 0xfb1d && c < 0xfe00) ||
           (c >= 0xfe20 && c < 0xfe30) || (c >= 0xfe70 && c < 0xff00) || c >= 0x10000;
}

// Slot 0 of fonts starts empty, so hbfont makes the HarfBuzz font of face 0 when it is first asked
// for.
Cfaces::Cfaces(void* ftlib, void* primary, bool mono) : lib(ftlib), monochrome(mono) {
    faces.push_back(primary);
    fonts.push_back(nullptr);
}

// HarfBuzz fonts go first; face 0 belongs to the caller, so the loop over faces starts at 1.
Cfaces::~Cfaces() {
    for (void* f : fonts)
        if (f) hb_font_destroy(static_cast<hb_font_t*>(f));
    for (size_t i = 1; i < faces.size(); ++i)
        if (faces[i]) FT_Done_Face(static_cast<FT_Face>(faces[i]));
}

int Cfaces::loadflags() const { return monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT; }

void* Cfaces::hbfont(int i) {
    if (i < 0 || size_t(i) >= faces.size() || !faces[size_t(i)]) return nullptr;
    if (!fonts[size_t(i)]) {
        hb_font_t* f = hb_ft_font_create_referenced(static_cast<FT_Face>(faces[size_t(i)]));
        // The load flags follow the monochrome setting, so that shaping measures glyphs as they
        // will be drawn.
        hb_ft_font_set_load_flags(f, loadflags());
        fonts[size_t(i)] = f;
    }
    return fonts[size_t(i)];
}

bool Cfaces::has(int i, char32_t c) {
    void* f = face(i);
    return f && FT_Get_Char_Index(static_cast<FT_Face>(f), c) != 0;
}

int Cfaces::open(int fb) {
    auto o = opened.find(fb);
    // Failures are stored as -1 as well, so a file that cannot be opened is not tried again.
    if (o != opened.end()) return o->second;
    int got = -1;
    const Cfallback& src = fallbacks()[size_t(fb)];
    FT_Face ff = nullptr;
    FT_Face prim = static_cast<FT_Face>(faces[0]);
    if (lib && prim && FT_New_Face(static_cast<FT_Library>(lib), src.file.c_str(), src.index, &ff) == 0) {
        // Sized to the lyric font's pixels per em so that fallback glyphs match it; faces that
        // cannot be scaled are closed and refused.
        if (FT_IS_SCALABLE(ff) && FT_Set_Pixel_Sizes(ff, 0, prim->size->metrics.y_ppem) == 0) {
            faces.push_back(ff);
            fonts.push_back(nullptr);
            got = static_cast<int>(faces.size() - 1);
        } else {
            FT_Done_Face(ff);
        }
    }
    opened[fb] = got;
    return got;
}

int Cfaces::facefor(char32_t c) {
    auto it = chosen.find(c);
    if (it != chosen.end()) return it->second;
    int got = -1;
    if (has(0, c)) {
        got = 0;
    } else if (int fb = fallbackfor(c); fb >= 0) {
        got = open(fb);
        // fontconfig may claim a character that the face's character map lacks, so the opened face
        // is checked too.
        if (got >= 0 && !has(got, c)) got = -1;
    }
    // Control characters are never reported as missing.
    if (got < 0 && !control(c)) reportmissing(c);
    chosen[c] = got;
    return got;
}

int Cfaces::faceforall(std::u32string_view s) {
    std::u32string need;
    for (char32_t c : s)
        if (!blank(c) && need.find(c) == std::u32string::npos) need += c;
    // All-blank text takes the lyric font without being cached.
    if (need.empty()) return 0;
    // The key is the distinct non-blank characters in the order first seen, so "abca" shares the
    // entry of "abc" but not of "cba".
    auto it = chosenall.find(need);
    if (it != chosenall.end()) return it->second;
    auto all = [&](int i) {
        for (char32_t c : need)
            if (!has(i, c)) return false;
        return true;
    };
    int got = all(0) ? 0 : -1;
    const auto& list = fallbacks();
    for (size_t i = 0; i < list.size() && got < 0; ++i) {
        bool every = true;
        // Only faces whose fontconfig set claims every character are opened, and each is then
        // confirmed against FreeType.
        for (char32_t c : need) every = every && FcCharSetHasChar(list[i].chars, c);
        if (!every) continue;
        int f = open(static_cast<int>(i));
        if (f >= 0 && all(f)) got = f;
    }
    chosenall[need] = got;
    return got;
}

bool Cfaces::plain(std::u32string_view s) {
    for (char32_t c : s)
        if (!control(c) && (needsshaping(c) || facefor(c) != 0)) return false;
    return true;
}

}  // namespace txt
