/*
 * Finds sans-serif faces through fontconfig once per process, opens the first one FreeType can
 * scale to the requested cell height, and rasterises glyphs on demand into caches: by code point
 * for plain text, and by face and glyph index for text shaped with txt::Cfaces. Drawing blends
 * coverage onto a Ccanvas in two passes, every outline halo first and then every glyph, so no
 * outline covers a neighbouring letter. The halo caches hold one outline width at a time and are
 * emptied when another width is asked for. wraptext measures with extent, which sums the same
 * hinted advances that drawing steps by.
 */
#include "video/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

struct Cfacepath {
    std::string file;
    int index = 0;
};

// Runs fontconfig's usual matching for a family name (configured substitutions, then defaults) and
// reports the best match's file and face index. It returns false when parsing fails, nothing
// matches or the match names no file. Both patterns are destroyed on every path.
bool matchface(const char* family, Cfacepath& out) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pat) return false;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* m = FcFontMatch(nullptr, pat, &res);
    bool ok = false;
    if (m) {
        FcChar8* file = nullptr;
        int idx = 0;
        if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
            FcPatternGetInteger(m, FC_INDEX, 0, &idx);
            out.file = reinterpret_cast<const char*>(file);
            out.index = idx;
            ok = true;
        }
        FcPatternDestroy(m);
    }
    FcPatternDestroy(pat);
    return ok;
}

// Resolved once per process: "Arial" (Liberation Sans on Debian, same metrics), else DejaVu Sans.
const std::vector<Cfacepath>& candidates() {
    // The list stays empty when FcInit fails, and every Cfont then has no face. Two names can
    // resolve to the same file; because the constructor keeps the first face that opens, a later
    // entry is only tried if an earlier one failed.
    static std::vector<Cfacepath> list;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!FcInit()) return;
        for (const char* fam : {"Arial", "Liberation Sans", "DejaVu Sans", "sans-serif"}) {
            Cfacepath p;
            if (matchface(fam, p)) list.push_back(p);
        }
    });
    return list;
}

}  // namespace

// Decodes from each lead byte. Its top bits give 0 to 3 continuation bytes, and its remaining bits
// are kept through the mask 0x3F >> extra. Any other lead byte, such as a stray continuation byte,
// is marked 9 and rejected. A bad sequence yields one U+FFFD and advances a single byte, so
// decoding resumes at the next byte. Example: C3 A9 gives extra 1 and c = 0x03, then (0x03 << 6) |
// 0x29 = U+00E9.
std::u32string utf8to32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        // For extra 0 the bound is one past the end and is never reached. Otherwise the sequence
        // is bad when its last byte, at i + extra, lies at or past the end.
        bool bad = extra == 9 || i + extra >= s.size() + (extra == 0);
        for (size_t k = 1; !bad && k <= extra; ++k) {
            uint8_t t = static_cast<uint8_t>(s[i + k]);
            bad = (t & 0xC0) != 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        if (bad) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(c);
            i += 1 + extra;
        }
    }
    return out;
}

// This is the first candidate's file, which is the face the constructor opens whenever that file
// loads.
std::string Cfont::facefile() {
    const auto& c = candidates();
    return c.empty() ? std::string() : c.front().file;
}

// Each candidate is tried in turn. A face that is not scalable, has no height or refuses the size
// is closed and skipped, and the first that passes is kept. If FreeType fails to start or no face
// passes, face stays null and ok() is false.
Cfont::Cfont(int32_t cell, bool smooth) : cellh(cell > 0 ? cell : 1), smooth(smooth) {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return;
    lib = l;
    for (const auto& c : candidates()) {
        FT_Face f = nullptr;
        if (FT_New_Face(l, c.file.c_str(), c.index, &f) != 0) continue;
        if (!FT_IS_SCALABLE(f) || f->ascender - f->descender <= 0) {
            FT_Done_Face(f);
            continue;
        }
        // The cell height is ascent plus descent, as a positive font height asks for.
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_CELL;
        // FreeType sizes are in 26.6 fixed point, hence the factor 64.
        req.height = static_cast<FT_Long>(cellh) * 64;
        if (FT_Request_Size(f, &req) != 0) {
            FT_Done_Face(f);
            continue;
        }
        int32_t span = f->ascender - f->descender;
        // The pixel ascent shares the cell out in the font's ascender-to-descender ratio, rounded.
        // Example: ascender 800, descender -200 and cell 20 give (16000 + 500) / 1000 = 16.
        ascent = (cellh * f->ascender + span / 2) / span;
        face = f;
        faces = std::make_unique<txt::Cfaces>(lib, face, !smooth);
        break;
    }
}

// The shaping faces are released before the face and library they were built on.
Cfont::~Cfont() {
    faces.reset();
    if (face) FT_Done_Face(static_cast<FT_Face>(face));
    if (lib) FT_Done_FreeType(static_cast<FT_Library>(lib));
}

const Cfont::Cglyph& Cfont::glyph(char32_t c) {
    auto it = cache.find(c);
    if (it != cache.end()) return it->second;
    // The entry is made before rasterising, so a control character or a glyph that fails to load
    // is cached as empty with zero advance and never retried. References into an unordered_map
    // stay valid as it grows, so a returned glyph survives later inserts.
    Cglyph& g = cache[c];
    // Control characters (line feeds and the like left inside syllables) take no room.
    if (!face || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return g;
    raster(face, FT_Get_Char_Index(static_cast<FT_Face>(face), c), g);
    return g;
}

const Cfont::Cglyph& Cfont::glyphof(int32_t fi, uint32_t gid) {
    // The face index goes in the high 32 bits and the glyph index in the low 32.
    const uint64_t key = uint64_t(uint32_t(fi)) << 32 | gid;
    auto it = placedcache.find(key);
    if (it != placedcache.end()) return it->second;
    Cglyph& g = placedcache[key];
    // With no shaping faces, or a face index they lack, the glyph stays empty.
    if (void* f = faces ? faces->face(fi) : nullptr) raster(f, gid, g);
    return g;
}

void Cfont::raster(void* fp, uint32_t gi, Cglyph& g) {
    FT_Face f = static_cast<FT_Face>(fp);
    if (FT_Load_Glyph(f, gi, smooth ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO) != 0) return;
    // The advance is taken before rendering, so a blank glyph such as a space still moves the pen.
    // It is rounded from 26.6 to the nearest pixel: 672 (10.5 px) + 32 = 704, and 704 >> 6 = 11.
    g.advance = static_cast<int32_t>((f->glyph->advance.x + 32) >> 6);
    if (FT_Render_Glyph(f->glyph, smooth ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return;
    const FT_Bitmap& bm = f->glyph->bitmap;
    const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    // Other pixel modes and empty bitmaps leave w and h at 0, which blitting and makehalo treat as
    // nothing to paint.
    if ((!mono && bm.pixel_mode != FT_PIXEL_MODE_GRAY) || bm.width == 0 || bm.rows == 0) return;
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    g.w = static_cast<int32_t>(bm.width);
    g.h = static_cast<int32_t>(bm.rows);
    g.cover.resize(static_cast<size_t>(g.w) * g.h);
    for (int32_t y = 0; y < g.h; ++y) {
        const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        uint8_t* dst = &g.cover[static_cast<size_t>(y) * g.w];
        // One-bit rows pack eight pixels per byte, most significant bit first. Each becomes 0 or
        // 255, so both kinds of bitmap share one coverage scale.
        for (int32_t x = 0; x < g.w; ++x) dst[x] = mono ? ((src[x >> 3] >> (7 - (x & 7))) & 1) * 255 : src[x];
    }
}

// Without shaping faces, everything counts as plain and goes down the glyph-by-glyph path.
bool Cfont::plain(std::u32string_view text) { return !faces || faces->plain(text); }

std::vector<txt::Csyllout> Cfont::layout(const std::vector<std::u32string_view>& sylls) {
    // One empty result per syllable keeps the callers' indices in step.
    if (!faces) return std::vector<txt::Csyllout>(sylls.size());
    return txt::shapesylls(*faces, sylls);
}

int32_t Cfont::extent(std::u32string_view text) {
    // Since plain is true when there are no shaping faces, faces is set on this branch. Plain text
    // sums exactly the advances that draw steps by.
    if (!plain(text)) return txt::shape(*faces, text).width;
    int32_t w = 0;
    for (char32_t c : text) w += glyph(c).advance;
    return w;
}

void Cfont::blit(Ccanvas& cv, int32_t gx, int32_t gy, int32_t w, int32_t h, const uint8_t* cover, uint32_t colour,
                 const Crect& clip) {
    for (int32_t y = 0; y < h; ++y) {
        // Rows and columns outside clip's half-open range are skipped, and zero coverage is never
        // blended.
        if (gy + y < clip.top || gy + y >= clip.bottom) continue;
        const uint8_t* cov = cover + static_cast<size_t>(y) * w;
        for (int32_t i = 0; i < w; ++i)
            if (cov[i] && gx + i >= clip.left && gx + i < clip.right) cv.blend(gx + i, gy + y, colour, cov[i]);
    }
}

const Cfont::Chalo& Cfont::halo(char32_t c, int32_t edgew) {
    // A different outline width empties both halo caches, so alternating between widths rebuilds
    // the halos each time.
    if (edgew != halow) {
        halos.clear();
        placedhalos.clear();
        halow = edgew;
    }
    auto it = halos.find(c);
    if (it != halos.end()) return it->second;
    const Cglyph& g = glyph(c);
    Chalo& h = halos[c];
    makehalo(g, h, edgew);
    return h;
}

const Cfont::Chalo& Cfont::haloof(int32_t fi, uint32_t gid, int32_t edgew) {
    if (edgew != halow) {
        halos.clear();
        placedhalos.clear();
        halow = edgew;
    }
    const uint64_t key = uint64_t(uint32_t(fi)) << 32 | gid;
    auto it = placedhalos.find(key);
    if (it != placedhalos.end()) return it->second;
    const Cglyph& g = glyphof(fi, gid);
    Chalo& h = placedhalos[key];
    makehalo(g, h, edgew);
    return h;
}

// The glyph's coverage spread over a disc of radius edgew, with a soft rim for smoothed text.
void Cfont::makehalo(const Cglyph& g, Chalo& h, int32_t edgew) {
    if (g.w == 0 || g.h == 0) return;
    const int32_t r = edgew;
    h.w = g.w + 2 * r;
    h.h = g.h + 2 * r;
    h.cover.assign(static_cast<size_t>(h.w) * h.h, 0);
    struct Coff {
        int32_t dx, dy;
        uint32_t weight;  // 0..256
    };
    std::vector<Coff> disc;
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const double d = std::sqrt(double(dx * dx + dy * dy));
            // Smoothed, the weight falls from 1 to 0 across the rim between r - 0.5 and r + 0.5;
            // one-bit, the weight is full inside r + 0.25. For r = 1 smoothed, the centre weighs
            // 1, the four neighbours 0.5 and the diagonals (d ≈ 1.414) about 0.086. One-bit keeps
            // only the centre and the four neighbours, a plus shape.
            const double wgt = smooth ? std::clamp(r + 0.5 - d, 0.0, 1.0) : d <= r + 0.25 ? 1.0 : 0.0;
            if (wgt > 0) disc.push_back({dx, dy, static_cast<uint32_t>(wgt * 256)});
        }
    for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) {
            const uint32_t cov = g.cover[static_cast<size_t>(y) * g.w + x];
            if (!cov) continue;
            for (const Coff& o : disc) {
                // The halo box is grown by r on each side, so every offset lands inside it. Where
                // spreads overlap, the largest value is kept rather than a sum, so coverage stays
                // within 0..255 (255 × 256 >> 8 = 255).
                uint8_t& d = h.cover[static_cast<size_t>(y + r + o.dy) * h.w + (x + r + o.dx)];
                const uint32_t v = (cov * o.weight) >> 8;
                if (v > d) d = static_cast<uint8_t>(v);
            }
        }
}

int32_t Cfont::draw(Ccanvas& cv, int32_t x, int32_t top, std::u32string_view text, uint32_t colour,
                    const Crect& clip) {
    return draw(cv, x, top, text, colour, clip, 0, 0);
}

int32_t Cfont::draw(Ccanvas& cv, int32_t x, int32_t top, std::u32string_view text, uint32_t colour, const Crect& clip,
                    uint32_t edge, int32_t edgew) {
    // Text that is not plain is shaped and drawn as placed glyphs with the same outline.
    if (!plain(text)) {
        txt::Cshaped sh = txt::shape(*faces, text);
        drawplaced(cv, x, top, sh.glyphs, colour, clip, edge, edgew);
        return x + sh.width;
    }
    // Glyph tops are measured up from the baseline, which sits ascent below the cell's top.
    const int32_t base = top + ascent;
    // All halos go down first, so each glyph drawn afterwards lies over every outline, a
    // neighbour's included. Each halo is shifted up and left by edgew because its box is grown by
    // that much.
    if (edgew > 0) {
        int32_t hx = x;
        for (char32_t c : text) {
            const Cglyph& g = glyph(c);
            const Chalo& h = halo(c, edgew);
            if (h.w > 0) blit(cv, hx + g.left - edgew, base - g.top - edgew, h.w, h.h, h.cover.data(), edge, clip);
            hx += g.advance;
        }
    }
    for (char32_t c : text) {
        const Cglyph& g = glyph(c);
        if (g.w > 0) blit(cv, x + g.left, base - g.top, g.w, g.h, g.cover.data(), colour, clip);
        x += g.advance;
    }
    return x;
}

void Cfont::drawplaced(Ccanvas& cv, int32_t x, int32_t top, const std::vector<txt::Cplaced>& glyphs, uint32_t colour,
                       const Crect& clip, uint32_t edge, int32_t edgew) {
    // p.y is subtracted from the baseline, so a positive offset raises the glyph.
    const int32_t base = top + ascent;
    if (edgew > 0)
        for (const txt::Cplaced& p : glyphs) {
            const Cglyph& g = glyphof(p.face, p.gid);
            const Chalo& h = haloof(p.face, p.gid, edgew);
            if (h.w > 0)
                blit(cv, x + p.x + g.left - edgew, base - p.y - g.top - edgew, h.w, h.h, h.cover.data(), edge, clip);
        }
    for (const txt::Cplaced& p : glyphs) {
        const Cglyph& g = glyphof(p.face, p.gid);
        if (g.w > 0) blit(cv, x + p.x + g.left, base - p.y - g.top, g.w, g.h, g.cover.data(), colour, clip);
    }
}

// Empty text yields no lines. Splitting is on single spaces, so a run of spaces gives empty words
// that are kept, and the spacing survives. A word that does not fit after the current line starts
// a new line. A line still too wide is cut, repeatedly, at the longest prefix that fits and ends
// where txt::canbreak allows. If no such cut exists, or the line is a single character, the line
// is kept overlong.
std::vector<std::u32string> wraptext(const std::string& text, Cfont& f, int32_t width) {
    std::vector<std::u32string> lines;
    std::u32string all = utf8to32(text), cur;
    size_t p = 0;
    // The test uses <= so that the last word, after the final space, is also taken.
    while (p <= all.size()) {
        size_t q = all.find(U' ', p);
        if (q == std::u32string::npos) q = all.size();
        std::u32string word = all.substr(p, q - p);
        std::u32string next = cur.empty() ? word : cur + U' ' + word;
        if (!cur.empty() && f.extent(next) > width) {
            lines.push_back(cur);
            cur = word;
        } else {
            cur = next;
        }
        while (cur.size() > 1 && f.extent(cur) > width) {
            size_t cut = cur.size() - 1;
            while (cut > 0 && (!txt::canbreak(cur, cut) || f.extent(std::u32string_view(cur).substr(0, cut)) > width))
                --cut;
            if (cut == 0) break;
            lines.push_back(cur.substr(0, cut));
            cur.erase(0, cut);
        }
        p = q + 1;
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}
