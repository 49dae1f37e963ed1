// The CD+G karaoke writer: plans the whole song's pictures, then places every packet.
//
// Small changes (a syllable turning sung) are XORed into the picture exactly at their time. A new
// page is prepared unseen in the idle packets before it is needed: each pixel it changes is moved
// to a colour-table entry that shows its colour now and is given its colour after, all in one half
// of the table, so that the page appears at once with one colour-table load (one packet).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "video/lyrcdg.h"
#include "video/lyrcanv.h"

struct Ccdgopts {
    Clyrcols colours = hdcolours;  // background, unsung, sung: the HD video's
    uint32_t edge = rgb(0, 0, 0);  // the outline that keeps text readable on any background
    int32_t cell = cdgmaxcell;     // text height in pixels
    bool naive = false;            // draw each change when it falls due, one packet after another (for comparison)
    double held = -1;              // µs: the last syllable's note ends (the credit waits); -1: not known
};

// Text turning sung (a syllable, alone or with its page) as planned: for reports and for measuring
// decoders against the plan.
struct Ccdgsyll {
    double due = 0;    // µs
    double shown = 0;  // µs: when half of its packets are in (or its page appears)
    Crect box;         // in the 300 × 216 picture
};

struct Ccdgplan {
    std::vector<uint8_t> bytes;  // the whole stream
    int64_t packets = 0;
    int32_t changes = 0, pages = 0, busy = 0;  // busy: packets that draw
    int32_t late = 0;                          // changes of text turning sung shown more than 1/75 s after their time
    int32_t skipped = 0;                       // pages left out for want of packets
    int32_t torn = 0;  // pages of more than 8 pairs of colours (before, after): some pixels drawn after the swap
    int32_t overdrawn = 0;  // new lines (not syllables) drawn where they are seen, over what they replace
    double worstlag = 0;                       // µs
    std::vector<Ccdgsyll> sylls;
};

// The song's title page (may be empty: none) until titleend µs, then the lyric pages, for packets
// packets (the audio's length at 300 a second).
Ccdgplan plancdg(Cevnode* head, uint16_t division, int64_t packets, const std::vector<std::string>& titles,
                 const std::vector<std::string>& info, double titleend, const Ccdgopts& o);

// Packets for a length in µs (rounded to the nearest packet).
int64_t cdgpackets(double us);
