/*
 * Turns the lyric engine's pages into CD+G pictures. The canvas is drawn in colours that are the
 * pixel kinds themselves, read back into kind screens, outlined, and compared tile by tile with
 * what earlier packets already drew. The constructor lays the page out in bands of two tile rows.
 * changes then ticks the engine packet by packet, reads back only the rows the engine reports,
 * redoes their outline and emits each packet's changed tiles as XOR deltas. A separately made
 * title page stands in for the lyrics before a given packet.
 */
#include "video/lyrcdg.h"

#include <algorithm>

#include "video/font.h"

namespace {

constexpr int64_t pauserate = 30;  // host ticks a second during a pause

// Line bands of two tile rows with the countdown bar in the row between the first two.
Clayout cdglayout(int32_t cell) {
    Clayout l;
    l.h = cell;
    l.m = cdgtileh;
    // Bands start at tile rows 1, 4, 9 and 12, each two rows tall, so tile row 3 between the upper
    // pair is free for the bar.
    const int32_t bands[4] = {1, 4, 9, 12};
    for (int i = 0; i < 4; ++i) {
        // The cell is centred in its band: the band's spare height is halved, and integer division
        // puts any odd pixel below the text.
        const int32_t top = bands[i] * cdgtileh + (2 * cdgtileh - cell) / 2;
        l.slots[i] = Crect{0, top, cdgw, top + cell};
    }
    // The bar covers the middle half of the width and is six pixels tall, starting three pixels
    // into tile row 3.
    l.bar = Crect{cdgw / 4, 3 * cdgtileh + 3, cdgw * 3 / 4, 3 * cdgtileh + 9};
    return l;
}

// The canvas colours are the pixel kinds themselves.
constexpr Clyrcols kindcols{cdgback, cdgunsung, cdgsung};

}  // namespace

void cdgedges(const Ccdgscreen& txt, Ccdgscreen& scr, int32_t top, int32_t bottom) {
    // Rows are clamped to the screen, so callers may pass a span widened past either edge.
    top = std::max(top, 0);
    bottom = std::min(bottom, cdgh);
    for (int32_t y = top; y < bottom; ++y) {
        const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, cdgh - 1);
        for (int32_t x = 0; x < cdgw; ++x) {
            const size_t i = static_cast<size_t>(y) * cdgw + x;
            uint8_t k = txt[i];
            if (k == cdgback) {
                const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, cdgw - 1);
                // A background pixel becomes edge when any pixel of its 3 × 3 block, clamped at
                // the screen's border, is unsung or sung text; edge pixels in txt never count as
                // text. The break leaves the inner loop, and the k test ends the outer one.
                for (int32_t yy = y0; yy <= y1 && k == cdgback; ++yy)
                    for (int32_t xx = x0; xx <= x1; ++xx)
                        if (txt[static_cast<size_t>(yy) * cdgw + xx] >= cdgunsung) {
                            k = cdgedge;
                            break;
                        }
            }
            scr[i] = k;
        }
    }
}

Ccdgscreen cdgtitlepage(const std::vector<std::string>& big, const std::vector<std::string>& small, int32_t cell) {
    Ccanvas cv(cdgw, cdgh);
    // Both fonts are one-bit, so every drawn pixel is exactly a kind. Small lines use three
    // quarters of the cell but never less than cdgmincell: 16 gives 12, and 12 gives 9, raised to
    // 12.
    Cfont fb(cell, false), fs(std::max(cdgmincell, cell * 3 / 4), false);
    struct Cline {
        std::u32string text;
        Cfont* f;
    };
    std::vector<Cline> lines;
    auto wrap = [&](const std::string& s, Cfont& f) {
        for (auto& l : wraptext(s, f, cdgw - 2 * lyrmargin)) lines.push_back({std::move(l), &f});
    };
    for (const auto& s : big)
        if (!s.empty()) wrap(s, fb);
    const size_t nbig = lines.size();
    for (const auto& s : small)
        if (!s.empty()) wrap(s, fs);
    // Whatever does not fit below the last row is left out, the small lines first.
    const int32_t gap = cdgtileh / 2;
    int32_t height = 0;
    size_t n = 0;
    for (; n < lines.size(); ++n) {
        // A line takes its cell plus two pixels, and the first small line also takes the half-row
        // gap; the block must fit in the screen less two tile rows.
        const int32_t h = lines[n].f->cell() + (n == nbig ? gap : 0) + 2;
        if (height + h > cdgh - 2 * cdgtileh) break;
        height += h;
    }
    int32_t y = (cdgh - height) / 2;
    const Crect clip{lyrmargin, 0, cdgw - lyrmargin, cdgh};
    for (size_t i = 0; i < n; ++i) {
        if (i == nbig) y += gap;
        // Each line is centred but never starts left of the margin, so a line wider than the clip
        // loses its right end.
        const int32_t w = lines[i].f->extent(lines[i].text);
        lines[i].f->draw(cv, std::max(lyrmargin, (cdgw - w) / 2), y, lines[i].text, i < nbig ? cdgsung : cdgunsung,
                         clip);
        y += lines[i].f->cell() + 2;
    }
    Ccdgscreen txt(static_cast<size_t>(cdgw) * cdgh), scr(txt.size());
    for (int32_t yy = 0; yy < cdgh; ++yy)
        for (int32_t x = 0; x < cdgw; ++x) txt[static_cast<size_t>(yy) * cdgw + x] = static_cast<uint8_t>(cv.at(x, yy) & 3);
    cdgedges(txt, scr, 0, cdgh);
    return scr;
}

Clyrcdg::Clyrcdg(Cevnode* head, uint16_t division, int32_t cell)
    : Clyravi(head, division, 0, cdgw, cdgh, false) {
    // The engine has built the first page at the default layout: lay it out again and redraw it.
    setcolours(kindcols);
    partscroll = true;
    // The cell is clamped to the band: 30 becomes 22 and 8 becomes 12.
    setlayout(cdglayout(std::clamp(cell, cdgmincell, cdgmaxcell)));
    for (int i = 0; i < 4; ++i) paintslot(i);
    mask = maskall;
}

void Clyrcdg::readrows(Ccdgscreen& txt, int32_t top, int32_t bottom) const {
    for (int32_t y = top; y < bottom; ++y) {
        const uint32_t* r = cv.row(y);
        uint8_t* d = &txt[static_cast<size_t>(y) * cdgw];
        // Any pixel that is not exactly the sung or unsung colour reads as background; cdgedges
        // adds the outline afterwards.
        for (int32_t x = 0; x < cdgw; ++x) d[x] = r[x] == cdgsung ? cdgsung : r[x] == cdgunsung ? cdgunsung : cdgback;
    }
}

std::vector<Ccdgchange> Clyrcdg::changes(int64_t n, const Ccdgscreen* title, int64_t titleend) {
    std::vector<Ccdgchange> out;
    const size_t npix = static_cast<size_t>(cdgw) * cdgh;
    // txt holds the text kinds, scr the same with outlines, and tgt what the emitted packets have
    // drawn so far; all start as background, as on a cleared screen.
    Ccdgscreen txt(npix, cdgback), scr(npix, cdgback), tgt(npix, cdgback);
    if (!title) titleend = 0;
    // The credit takes the last seconds, as in the video.
    setend(double(n) * 1e6 / cdgrate);
    for (int64_t k = 0; k < n; ++k) {
        int32_t lo = cdgh, hi = 0;
        // A pause counts in the video's frames (its countdown and bar are timed in them); it still
        // ends on the packet it is due.
        const double t = double(k) * 1e6 / cdgrate;
        // While a pause runs, only one packet in cdgrate / pauserate is ticked. Packet 0, packet
        // titleend and any packet at or past the pause's end are always ticked.
        if (state == pagepause && k % (cdgrate / pauserate) != 0 && t * 0.001 < pauseend && k != 0 && k != titleend)
            continue;
        const bool before = credited;
        const int32_t m = tick(t);
        if (m != 0) {
            int32_t spans[6][2];
            const int32_t ns = changedrows(m, spans);
            for (int32_t i = 0; i < ns; ++i) {
                readrows(txt, spans[i][0], spans[i][1]);
                // Spans are widened by one row each way because an outline reaches one pixel past
                // the text.
                lo = std::min(lo, spans[i][0] - 1);
                hi = std::max(hi, spans[i][1] + 1);
            }
            mask = 0;
            if (lo < hi) cdgedges(txt, scr, lo, hi);
        }
        const Ccdgscreen& want = k < titleend ? *title : scr;
        int32_t r0 = 0, r1 = 0;
        // Packet 0 and packet titleend compare every tile row; other packets before titleend
        // compare none; later ones compare only the tile rows that cover the widened span.
        if (k == 0 || k == titleend) {
            r1 = cdgrows;
        } else if (k > titleend && lo < hi) {
            // lo may be -1 and hi one past the screen, so both are clamped, and hi is rounded up
            // to a whole tile row.
            r0 = std::max(lo, 0) / cdgtileh;
            r1 = std::min((std::min(hi, cdgh) + cdgtileh - 1) / cdgtileh, cdgrows);
        }
        Ccdgchange c;
        c.at = k;
        c.highlight = true;
        c.notbefore = credited && !before;
        // The boxes start inverted, so the first changed pixel sets them.
        c.box = c.sungbox = Crect{cdgw, cdgh, 0, 0};
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t col = 0; col < cdgcols; ++col) {
                Ctiledelta t;
                bool any = false;
                for (int32_t y = 0; y < cdgtileh; ++y) {
                    const size_t base = static_cast<size_t>(r * cdgtileh + y) * cdgw + col * cdgtilew;
                    for (int32_t x = 0; x < cdgtilew; ++x) {
                        const uint8_t was = tgt[base + x], now = want[base + x];
                        if (was == now) continue;
                        any = true;
                        t.d[y][x] = was ^ now;
                        // Any changed pixel other than unsung turning sung clears highlight for
                        // the change and sung for the tile. Unsung turning sung counts as singing
                        // only outside the bar's rows, widened by one pixel for the bar's outline.
                        if (was != cdgunsung || now != cdgsung) c.highlight = t.sung = false;
                        else if (const int32_t py = r * cdgtileh + y; py < bar.top - 1 || py >= bar.bottom + 1) {
                            // (The countdown bar filling is no singing.)
                            c.sings = true;
                            c.sungbox.left = std::min(c.sungbox.left, col * cdgtilew + x);
                            c.sungbox.right = std::max(c.sungbox.right, col * cdgtilew + x + 1);
                            c.sungbox.top = std::min(c.sungbox.top, r * cdgtileh + y);
                            c.sungbox.bottom = std::max(c.sungbox.bottom, r * cdgtileh + y + 1);
                        }
                        c.box.left = std::min(c.box.left, col * cdgtilew + x);
                        c.box.right = std::max(c.box.right, col * cdgtilew + x + 1);
                        c.box.top = std::min(c.box.top, r * cdgtileh + y);
                        c.box.bottom = std::max(c.box.bottom, r * cdgtileh + y + 1);
                        // tgt follows each pixel as it is emitted, so the same difference is never
                        // sent twice.
                        tgt[base + x] = now;
                    }
                }
                if (any) {
                    t.row = static_cast<uint8_t>(r);
                    t.col = static_cast<uint8_t>(col);
                    c.tiles.push_back(t);
                }
            }
        // The countdown bar filling is no syllable.
        if (c.box.top < bar.bottom + 1 && c.box.bottom > bar.top - 1) c.highlight = false;
        // Packets that change no tile add no entry.
        if (!c.tiles.empty()) out.push_back(std::move(c));
    }
    return out;
}
