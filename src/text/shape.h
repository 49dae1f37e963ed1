// One line of text laid out: faces chosen per character, ordered by the Unicode bidirectional
// algorithm (FriBidi), shaped by HarfBuzz, measured by the shaped advances.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/faces.h"

namespace txt {

struct Cplaced {
    int32_t face = 0;
    uint32_t gid = 0;
    int32_t x = 0, y = 0;   // pixels: from the line's left (or its syllable's pen), y up from the baseline
    int32_t adv = 0;        // pixels the pen moves on
    uint32_t cluster = 0;   // the first character (index into the text) it draws
};

struct Cshaped {
    std::vector<Cplaced> glyphs;  // in visual order, left to right
    int32_t width = 0;
    bool rtl = false;             // the paragraph runs right to left
};

// Characters no face has and control characters take no room and draw nothing.
Cshaped shape(Cfaces& f, std::u32string_view text);

// Syllables laid out as one line (so that Arabic joins across them and a right-to-left line reads
// right to left), for hosts that draw syllables one after another in logical order from the left:
// syllable k's glyphs sit at x relative to the sum of the widths of the syllables before it.
struct Csyllout {
    int32_t width = 0;
    std::vector<Cplaced> glyphs;
};
std::vector<Csyllout> shapesylls(Cfaces& f, const std::vector<std::u32string_view>& sylls);

// Whether a line without spaces (Chinese, Japanese, Thai) may be broken before s[i]: never before a
// combining mark or inside a joined sequence.
bool canbreak(std::u32string_view s, size_t i);

}  // namespace txt
