// The lyrics as one line of text for a terminal: the page engine without a picture, giving the line
// being sung split into its sung and unsung parts (the next line, all unsung, during pauses).
#pragma once
#include <cstdint>
#include <string>

#include "video/lyrpag.h"

class Clyrline : public Clyrpag {
public:
    Clyrline(Cevnode* head, uint16_t division, double start);

    // The clock of a timed page: µs since the start point.
    void follow(double t) { dispatch(t); }

    // UTF-8 text of the current line up to and including the last syllable sung, and the rest.
    void line(std::string& sung, std::string& unsung) const;

protected:
    void drawslot(int) override {}
    void wipeslot(int) override {}
    uint32_t nowms() override;
    // The host has no pause timer: a syllable simply ends the pause.
    void syllinpause() override { advance(); }
};
