// The lyric font: a sans-serif face ("Arial", as fontconfig resolves it) rasterised by FreeType at a
// given cell height. Measuring and drawing use the same face and the same hinted advances, so a
// measured line draws exactly as wide as it was measured.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/shape.h"
#include "video/canvas.h"

// Code points of valid UTF-8 text (as decodetext gives it); a broken sequence yields U+FFFD.
std::u32string utf8to32(std::string_view s);

class Cfont;

// Greedy word wrap of text into lines no wider than width; a word too long alone breaks between
// characters where a line may break (text without spaces: Chinese, Japanese, Thai).
std::vector<std::u32string> wraptext(const std::string& text, Cfont& f, int32_t width);

class Cfont {
public:
    // cell: ascent plus descent in pixels, the text's height from its top to its lowest descender.
    // smooth: anti-aliased glyphs; otherwise hinted one-bit glyphs, for pictures that keep only
    // exact colours (smoothed small text would lose most of its pixels there).
    explicit Cfont(int32_t cell, bool smooth = true);
    ~Cfont();
    Cfont(const Cfont&) = delete;
    Cfont& operator=(const Cfont&) = delete;

    // False when no usable face was found; the font then measures 0 and draws nothing.
    bool ok() const { return face != nullptr; }
    int32_t cell() const { return cellh; }
    bool smoothed() const { return smooth; }

    int32_t extent(std::u32string_view text);
    // Draws with the cell's top at top, clipped to clip; returns the x after the last advance.
    int32_t draw(Ccanvas& cv, int32_t x, int32_t top, std::u32string_view text, uint32_t colour, const Crect& clip);
    // The same text ringed by an outline of edgew pixels (0: none) in the colour edge, drawn under
    // the whole text so that no outline covers a neighbouring glyph.
    int32_t draw(Ccanvas& cv, int32_t x, int32_t top, std::u32string_view text, uint32_t colour, const Crect& clip,
                 uint32_t edge, int32_t edgew);

    // Lines of other scripts than the lyric font's (or that it lacks glyphs for) are shaped with
    // faces that have them; plain text keeps the glyph-by-glyph drawing.
    bool plain(std::u32string_view text);
    // Syllables laid out as one line (see txt::shapesylls).
    std::vector<txt::Csyllout> layout(const std::vector<std::u32string_view>& sylls);
    // Placed glyphs, each at x plus its own x; the outline as draw gives it.
    void drawplaced(Ccanvas& cv, int32_t x, int32_t top, const std::vector<txt::Cplaced>& glyphs, uint32_t colour,
                    const Crect& clip, uint32_t edge, int32_t edgew);

    // The font file fontconfig chose (for reports and tests); empty when none.
    static std::string facefile();

private:
    struct Cglyph {
        int32_t advance = 0, left = 0, top = 0, w = 0, h = 0;
        std::vector<uint8_t> cover;
    };
    struct Chalo {
        int32_t w = 0, h = 0;  // the glyph's box grown by the outline's width on each side
        std::vector<uint8_t> cover;
    };
    const Cglyph& glyph(char32_t c);
    const Chalo& halo(char32_t c, int32_t edgew);
    const Cglyph& glyphof(int32_t face, uint32_t gid);
    const Chalo& haloof(int32_t face, uint32_t gid, int32_t edgew);
    void raster(void* face, uint32_t gid, Cglyph& g);
    void makehalo(const Cglyph& g, Chalo& h, int32_t edgew);
    void blit(Ccanvas& cv, int32_t gx, int32_t gy, int32_t w, int32_t h, const uint8_t* cover, uint32_t colour,
              const Crect& clip);

    int32_t cellh;
    bool smooth;
    int32_t ascent = 0;
    void* lib = nullptr;   // FT_Library
    void* face = nullptr;  // FT_Face
    std::unordered_map<char32_t, Cglyph> cache;
    std::unordered_map<char32_t, Chalo> halos;
    std::unordered_map<uint64_t, Cglyph> placedcache;  // by face << 32 | glyph index
    std::unordered_map<uint64_t, Chalo> placedhalos;
    std::unique_ptr<txt::Cfaces> faces;
    int32_t halow = 0;  // the outline width the halos were made for
};
