// The CD+G host of the lyric engine: the same pages as the video, laid out for the 288 × 192 area of
// a CD+G picture in one-bit text, and every change of the picture as the tiles it touches. The page
// rules and the timeline stay the engine's; this host only draws and compares.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "video/cdgpack.h"
#include "video/lyravi.h"

// What a pixel of the picture is; the writer gives each a colour.
constexpr uint8_t cdgback = 0, cdgedge = 1, cdgunsung = 2, cdgsung = 3;
constexpr int32_t cdgmaxcell = 22, cdgmincell = 12;  // text sizes that fit a line band of two tile rows

using Ccdgscreen = std::vector<uint8_t>;  // cdgw × cdgh pixel kinds, top row first

struct Ctiledelta {
    uint8_t row = 0, col = 0;
    bool sung = true;  // only unsung text turning sung here
    uint8_t d[cdgtileh][cdgtilew] = {};  // old kind XOR new kind
};

struct Ccdgchange {
    int64_t at = 0;  // packet index the change is due at
    std::vector<Ctiledelta> tiles;
    bool highlight = false;  // only unsung text turning sung
    Crect box;               // the changed pixels, visible-area coordinates
    bool notbefore = false;  // never drawn before its time (the credit over the last line sung)
    bool sings = false;      // some text turns sung (a syllable, alone or with a new page)
    Crect sungbox;           // the pixels turning sung
    bool deferred = false;   // moved later by the writer (to when its tiles are next needed)
};

// Outlines text: kinds of rows [top, bottom) of scr from the text kinds txt (edge where a background
// pixel touches text).
void cdgedges(const Ccdgscreen& txt, Ccdgscreen& scr, int32_t top, int32_t bottom);

// A title page: big lines (the song's titles) then small lines (information), centred, wrapped.
Ccdgscreen cdgtitlepage(const std::vector<std::string>& big, const std::vector<std::string>& small, int32_t cell);

class Clyrcdg : public Clyravi {
public:
    // cell: the text height in pixels (cdgmincell..cdgmaxcell).
    Clyrcdg(Cevnode* head, uint16_t division, int32_t cell);

    // Every change of the picture over n packets, starting from a cleared screen. title (may be
    // null) is shown instead of the lyrics before packet titleend.
    std::vector<Ccdgchange> changes(int64_t n, const Ccdgscreen* title, int64_t titleend);

private:
    void readrows(Ccdgscreen& txt, int32_t top, int32_t bottom) const;
};
