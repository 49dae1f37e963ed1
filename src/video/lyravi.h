// The off-screen lyrics host of the video maker: advances the page to the video time of each frame
// and copies the regions that changed into the 8-bit frame as palette indices.
#pragma once
#include <cstdint>
#include <string>

#include "video/lyrcanv.h"

constexpr int32_t maskall = -1;
constexpr int32_t maskbar = 1 << barslot;

// The credit line drawn once the lyrics are over.
extern const char* const creditline;
constexpr double creditus = 5e6;  // how long before the video's end the credit replaces the page
constexpr double holdus = 1e6;    // how long the last syllable stays sung before the credit when its note is not known

class Clyravi : public Clyrcanv {
public:
    // start: lyrics start offset in µs (≥ 0) into the song.
    Clyravi(Cevnode* head, uint16_t division, double start, bool pal);
    // Any frame size, smooth or one-bit text (the HD video).
    Clyravi(Cevnode* head, uint16_t division, double start, int32_t w, int32_t h, bool smooth);

    // The video's length (µs): the credit then takes the last creditus of every song, after the
    // last page, instead of appearing whenever the page has emptied.
    void setend(double us) { endus = us; }
    // Video time (µs) the last syllable's note ends: the credit never comes before it. Unset, the
    // credit waits holdus after the last syllable turned.
    void sethold(double us) { heldus = us; }
    // Moves the page to video time t (µs) and returns the changed-region mask.
    int32_t tick(double t);
    // Copies the changed regions into buf (352 × H indices, bottom row first); clears the mask.
    void readpix(uint8_t* buf, int32_t mask);
    // The row ranges [top, bottom) of the canvas that mask covers, clipped, top to bottom.
    int32_t changedrows(int32_t mask, int32_t (&spans)[6][2]) const;

    int32_t mask = maskall;
    bool credited = false;
    bool credit = true;  // false: the video ends on its last page, without the credit line

protected:
    void drawslot(int i) override;
    void wipeslot(int i) override;
    uint32_t nowms() override { return nowm; }

private:
    uint32_t nowm = 0;  // video time of the frame being made, ms
    double endus = 0;
    double heldus = -1;
    const Cevnode* lastsyl = nullptr;
    double lastturn = 0;  // video time the syllable sung last turned
    void drawbar();
    void drawcredit();
};
