// What both lyrics hosts share: the page layout, the colours, the lyric font and the drawing of
// slots and bar into an RGB canvas. The video maker reads the canvas back into frames; the lyrics
// window shows it.
#pragma once
#include <cstdint>
#include <memory>

#include "video/canvas.h"
#include "video/font.h"
#include "video/lyrpag.h"

constexpr uint32_t colback = rgb(0, 108, 108);
constexpr uint32_t colsung = rgb(255, 0, 0);
constexpr uint32_t colunsung = rgb(255, 255, 255);

// The three colours of a lyric page; the video-CD picture keeps the defaults. An outline (edge, of
// edgew pixels; 0 for none) rings all text so that it reads over any background.
struct Clyrcols {
    uint32_t back = colback, unsung = colunsung, sung = colsung;
    uint32_t edge = 0;
    int32_t edgew = 0;
};

// The HD video's defaults: light text on a dark teal, each text colour at least 4.5 : 1 against it
// (white about 14 : 1, the golden sung text about 9 : 1), ringed in black. edgew -1: by frame height.
constexpr Clyrcols hdcolours{rgb(0, 44, 52), rgb(255, 255, 255), rgb(255, 204, 40), rgb(0, 0, 0), -1};

// The relative luminance of an RGB colour and the contrast ratio of two colours (1 to 21), as the
// Web Content Accessibility Guidelines define them.
double luminance(uint32_t c);
double contrast(uint32_t a, uint32_t b);
constexpr int32_t lyrmargin = 8;   // pixels kept clear at each side of a line that is made smaller
constexpr int32_t lyrmincell = 8;  // the smallest cell a line is made to fit with

struct Clayout {
    int32_t m = 0, h = 0;
    Crect slots[4];
    Crect bar;
};
// cell: the text's height in pixels; 0 for the lyric page's own (7 % of h).
Clayout lyrlayout(int32_t w, int32_t h, int32_t cell = 0);

class Clyrcanv : public Clyrpag {
public:
    // smooth: anti-aliased text (the window) or hinted one-bit text (the video's three colours).
    Clyrcanv(uint16_t division, int32_t w, int32_t h, bool smooth);

    const Ccanvas& canvas() const { return cv; }
    // Before the first drawing; pic (may be null) must be of the canvas's size.
    void setcolours(const Clyrcols& c, std::shared_ptr<const Ccanvas> pic = nullptr);
    // Before the first drawing: the text's height in pixels (0: the page's own).
    void settextcell(int32_t cell);
    int32_t cellheight() const { return lay.h; }

protected:
    // Lays the page out for a canvas of w × h (a new canvas filled with the background); every
    // line is measured again and the font is made anew at the new height on next use.
    void relayout(int32_t w, int32_t h);
    // The same with a layout of the host's own (a picture whose text size is not the page's share).
    void setlayout(const Clayout& l);
    Cfont& lyrfont();
    // Draws slot i (0..3) as its state says, measuring it first when needed.
    void paintslot(int i);
    // The countdown bar d milliseconds into a pause of gap A.
    void paintbar(uint32_t d);
    void fillslot(int i) { cv.fill(slots[i].rect, colback); }

    Ccanvas cv;
    Clayout lay;

    const bool smooth;
    // Members under the constants' names, so that a page can have colours of its own.
    uint32_t colback = ::colback, colsung = ::colsung, colunsung = ::colunsung;
    uint32_t coledge = 0;
    int32_t edgew = 0;   // the outline's width; each slot grows by it above and below
    int32_t textcell = 0;
    // A line too long even for the smallest font turns over a part at a time instead of scrolling
    // with every syllable (a picture that redraws slowly, as CD+G does, cannot redraw a line so often).
    bool partscroll = false;

private:
    std::unique_ptr<Cfont> font;
    std::unique_ptr<Cfont> smaller[64];  // by cell height, for lines too long for the page's font
    Cfont& fontfor(int32_t cell);
    int32_t linewidth(Cslot& s, Cfont& f);
    void measure(Cslot& s);
    int32_t drawsyll(const Cslot& s, const Csyll& y, int32_t x, uint32_t colour);
};
