// The lyrics page engine: which line goes into which of the four slots, the state of each slot,
// when the page turns and when a pause (the countdown bar) runs. A host measures, draws and keeps
// the clock; the engine walks a time-ordered event list and calls back into the host.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/evlist.h"
#include "text/shape.h"
#include "video/canvas.h"

class Cmidfil;

constexpr uint32_t pagegap = 5000;     // ms: a gap this long or longer between lines is a pause
constexpr uint32_t countstart = 40;    // host ticks a pause keeps the sung lines before refreshing
constexpr int32_t pagepause = 4;       // page state: the countdown bar runs
constexpr int32_t pagenew = 5;         // page state: not started
constexpr int32_t barslot = 4;         // drawslot(barslot) draws the bar

// The AVI maker's timeline: every meta event of the song except the text events that are not
// lyrics (other tracks, tick 0, tags, line feeds of lyric-type songs). all: the channel and
// system-exclusive events too (the play list of a song played on the MIDI output).
Cevlist bldlist(const Cmidfil& song, bool all = false);

struct Csyll {
    const Cevnode* node = nullptr;
    const uint8_t* text = nullptr;  // into the event's data, not terminated
    uint32_t length = 0;            // 1 to 259
    int32_t width = 0;              // set when the host measures the line
    std::u32string shown;           // the text as drawn: decoded, up to a NUL
    // A line the lyric font cannot draw glyph by glyph is shaped whole when it is measured; each
    // syllable then keeps its glyphs, placed from where the host's pen reaches it.
    bool shaped = false;
    std::vector<txt::Cplaced> placed;
};

enum slotstate : int32_t { slotempty = 0, slotwait = 1, slotsing = 2, slotsung = 3 };

struct Cslot {
    Crect rect;
    bool measure = false;
    int32_t xoff = 0;
    int32_t skip = 0;
    size_t firstvis = 0;  // index of the syllable drawn first while the line is sung
    int32_t cell = 0;     // the font's cell height for this line; 0: the page's
    std::vector<Csyll> sylls;
    int32_t state = slotempty;
};

class Clyrpag {
public:
    explicit Clyrpag(uint16_t division);
    virtual ~Clyrpag() = default;
    Clyrpag(const Clyrpag&) = delete;
    Clyrpag& operator=(const Clyrpag&) = delete;

    // Positions every cursor at start offset s microseconds into the list.
    void seek(Cevnode* head, double s);
    uint32_t nxtgap();
    void bldline(int i);
    void clrslot(int i);
    void advance();
    void onsyll(const Cevnode* node);
    // Hands every syllable due at or before t (µs on the host clock) to onsyll.
    void dispatch(double t);
    // The pause tick's countdown part: refresh the page after the sung lines were kept, then the bar.
    void countdowntick();
    // After a pause ended: a line whose every syllable is already sung and that is followed by a
    // long gap starts the next pause at once.
    void longgapcheck();
    // Sets the dispatch cursor to the start node (the host's clock starts).
    void startclock() {
        disp = start;
        due = startdue;
    }

    Cslot slots[4];
    Crect bar;
    int32_t state = pagenew;
    uint32_t gapa = 0, gapb = 0;
    const Cevnode* cursyl = nullptr;
    bool first = true;
    Cevnode* start = nullptr;
    // line side
    Cevnode* scan = nullptr;
    Cevnode* build = nullptr;
    uint32_t lasttick = 0;
    double linetempo = 1000000.0;
    // dispatch side
    Cevnode* disp = nullptr;
    double due = 0;
    double disptempo = 1000000.0;
    uint32_t countdown = 0;
    uint32_t pauseend = 0;
    int32_t lastbar = -1;

    static bool issyll(const Cevnode* n);  // a text event that is not a bare line break
    static bool istempo(const Cevnode* n);
    bool allempty() const;

protected:
    // i 0..3 draws slot i as its state says; barslot draws the bar (only when countdown is 0).
    virtual void drawslot(int i) = 0;
    virtual void wipeslot(int i) = 0;
    virtual uint32_t nowms() = 0;
    // A pause begins (the window host starts its pause timer).
    virtual void pausebegins() {}
    // The page refresh of a pause ends the lyrics (the window host stops its pause timer).
    virtual void lyricsend() {}
    // A syllable came during a pause (only the window host, whose clock may run ahead of it).
    virtual void syllinpause() {}

private:
    double div;
    double startdue = 0;  // R: how long after the host's start the start node is due
    bool gapshort(uint32_t g) const { return g < pagegap; }
    void fillpair(int a);  // the "gap short" filling of slots a and a + 1
    void pausefill();
    void refresh();
};
