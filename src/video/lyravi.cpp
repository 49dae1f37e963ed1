/*
 * Drives the lyric page on a video clock. The constructor seeks to the lyrics' start offset. Each
 * tick moves the page to a frame's time and ORs changes into mask: one bit per redrawn slot,
 * maskbar for the countdown bar, or maskall for the whole frame. readpix then turns the marked
 * rows into palette indices and clears the mask, so it belongs after each tick. The credit line
 * replaces or joins the page once the lyrics are over.
 */
#include "video/lyravi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/aviwr.h"

const char* const creditline = "Karaoke video made with Canzio";

Clyravi::Clyravi(Cevnode* head, uint16_t division, double start, bool pal)
    : Clyravi(head, division, start, aviwidth, pal ? aviheightpal : aviheightntsc, false) {}

Clyravi::Clyravi(Cevnode* head, uint16_t division, double start, int32_t w, int32_t h, bool smooth)
    : Clyrcanv(division, w, h, smooth) {
    seek(head, start > 0 ? start : 0);
    advance();
    startclock();
}

void Clyravi::drawslot(int i) {
    // The bar's slot index is drawn as the countdown bar, and only when countdown is 0.
    if (i == barslot) {
        if (countdown == 0) drawbar();
        return;
    }
    paintslot(i);
    mask |= 1 << i;
}

void Clyravi::wipeslot(int i) {
    fillslot(i);
    mask |= 1 << i;
}

void Clyravi::drawbar() {
    if (state != pagepause) return;
    // With every slot empty there is nothing to count down to, so the bar is cleared and the pause
    // ends now.
    if (allempty()) {
        cv.fill(bar, colback);
        pauseend = nowm;
        mask |= maskbar;
        return;
    }
    // d is the milliseconds since the bar began, which is gapa before the pause ends. A value
    // unchanged since the last frame adds no bit to the mask.
    uint32_t d = nowm - (pauseend - gapa);
    if (static_cast<int32_t>(d) == lastbar) return;
    lastbar = static_cast<int32_t>(d);
    paintbar(d);
    mask |= maskbar;
}

void Clyravi::drawcredit() {
    if (!credit) return;
    Cfont small(lay.h * 3 / 4, smooth);
    small.draw(cv, 10 + edgew, cv.height() - lay.h - edgew, utf8to32(creditline), colunsung,
               Crect{0, 0, cv.width(), cv.height()}, coledge, edgew);
    mask = maskall;
}

int32_t Clyravi::tick(double t) {
    if (credited && endus > 0) return mask;  // the credit stays to the end
    nowm = static_cast<uint32_t>(std::clamp(t * 0.001, 0.0, 4294967295.0));
    if (state == pagepause) {
        // Once the pause is over, the bar is cleared, the page moves on and slot 2 is drawn.
        if (pauseend <= nowm) {
            cv.fill(bar, colback);
            mask |= maskbar;
            advance();
            drawslot(2);
            longgapcheck();
        } else {
            countdowntick();
        }
    } else {
        dispatch(t);
    }
    if (cursyl != lastsyl) {
        lastsyl = cursyl;
        lastturn = t;
    }
    if (endus > 0) {
        // Every song ends alike: the last page until the last seconds, then the credit alone, but
        // never over a line still being sung, nor before its last syllable has been held.
        bool sung = !build;
        for (const Cslot& sl : slots) sung = sung && (sl.state == slotempty || sl.state == slotsung);
        const double held = heldus >= 0 ? std::max(heldus, lastturn) : lastturn + holdus;
        // Example: with endus at 180 s, the credit comes at 175 s at the earliest. It also waits
        // until every slot is empty or sung and the hold has passed, which is 1 s after the last
        // syllable turned when the note's end is unknown.
        if (sung && credit && t >= endus - creditus && t >= held) {
            credited = true;
            cv.fill(Crect{0, 0, cv.width(), cv.height()}, colback);
            drawcredit();
        }
    } else if (!build && allempty() && !credited) {
        credited = true;
        drawcredit();
    }
    return mask;
}

int32_t Clyravi::changedrows(int32_t m, int32_t (&spans)[6][2]) const {
    const int32_t h = cv.height();
    int32_t n = 0;
    auto add = [&](int32_t top, int32_t bottom) {
        top = std::max(top, 0);
        bottom = std::min(bottom, h);
        if (top < bottom) {
            spans[n][0] = top;
            spans[n][1] = bottom;
            ++n;
        }
    };
    // Spans come out top to bottom, at most five, each clipped to the canvas.
    if (m == maskall) {
        add(0, h);
        return n;
    }
    // The bar lies between slots 0 and 1.
    if (m & 1) add(slots[0].rect.top, slots[0].rect.bottom);
    if (m & maskbar) add(bar.top, bar.bottom);
    for (int i = 1; i < 4; ++i)
        if (m & (1 << i)) add(slots[i].rect.top, slots[i].rect.bottom);
    return n;
}

void Clyravi::readpix(uint8_t* buf, int32_t m) {
    const int32_t w = cv.width(), h = cv.height();
    int32_t spans[6][2];
    const int32_t n = changedrows(m, spans);
    for (int32_t k = 0; k < n; ++k)
        for (int32_t y = spans[k][0]; y < spans[k][1]; ++y) {
            const uint32_t* src = cv.row(y);
            // Rows are stored bottom row first, so canvas row y goes to h - 1 - y. Sung pixels
            // become 1, unsung pixels 2, and everything else, outline and background included, 0.
            uint8_t* dst = buf + static_cast<size_t>(h - 1 - y) * w;
            for (int32_t x = 0; x < w; ++x) dst[x] = src[x] == colsung ? 1 : src[x] == colunsung ? 2 : 0;
        }
    mask = 0;
}
