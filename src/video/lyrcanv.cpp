/*
 * Places four lyric lines and a countdown bar in proportion to the picture. Each line is measured
 * with the page font, which is shrunk for lines too wide, and each slot is painted according to
 * its state: empty, waiting, being sung or sung. Fonts are made on first use: one for the page and
 * one per smaller cell height. A layout with a new text height drops them all. luminance and
 * contrast rate pairs of colours.
 */
#include "video/lyrcanv.h"

#include <algorithm>
#include <cmath>

double luminance(uint32_t c) {
    // sRGB channels are linearised and weighted as in the WCAG relative luminance, giving 0 for
    // black and 1 for white.
    auto lin = [](uint32_t v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin((c >> 16) & 255) + 0.7152 * lin((c >> 8) & 255) + 0.0722 * lin(c & 255);
}

double contrast(uint32_t a, uint32_t b) {
    const double la = luminance(a), lb = luminance(b);
    // The ratio runs from 1 (equal colours) to 21; black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Clayout lyrlayout(int32_t w, int32_t h, int32_t cell) {
    Clayout l;
    // The margin m is 12% of the height. The text height is the requested cell capped at m, or 7%
    // of the height when no cell is given.
    const int32_t m = h * 12 / 100, c = cell > 0 ? std::min(cell, m) : h * 28 / 400;
    l.m = m;
    l.h = c;
    const int32_t tops[4] = {m, 2 * m + c, 4 * m + 2 * c, 5 * m + 3 * c};
    for (int i = 0; i < 4; ++i) l.slots[i] = Crect{0, tops[i], w, tops[i] + c};
    l.bar.left = w / 4;
    l.bar.right = w / 4 + w / 2;
    l.bar.top = m + c + (m - c) / 2;
    l.bar.bottom = l.bar.top + c;
    return l;
}

Clyrcanv::Clyrcanv(uint16_t division, int32_t w, int32_t h, bool smooth)
    : Clyrpag(division), cv(w, h), smooth(smooth) {
    relayout(w, h);
}

void Clyrcanv::relayout(int32_t w, int32_t h) {
    // The canvas is remade only when its size changes.
    if (cv.width() != w || cv.height() != h) cv = Ccanvas(w, h);
    setlayout(lyrlayout(w, h, textcell));
}

void Clyrcanv::setlayout(const Clayout& l) {
    lay = l;
    cv.fill(Crect{0, 0, cv.width(), cv.height()}, colback);
    for (int i = 0; i < 4; ++i) {
        slots[i].rect = lay.slots[i];
        // Slots grow by the outline width above and below, so outlines stay inside the rectangles
        // that are filled and clipped to.
        slots[i].rect.top -= edgew;
        slots[i].rect.bottom += edgew;
        slots[i].measure = true;
    }
    bar = lay.bar;
    // A new text height makes every font stale; each is rebuilt on next use.
    if (font && font->cell() != lay.h) {
        font.reset();
        for (auto& f : smaller) f.reset();
    }
}

Cfont& Clyrcanv::fontfor(int32_t cell) {
    // Heights of 0, of the page's or more, or of 64 and up use the page font. Any other height
    // gets its own font, made once and kept.
    if (cell <= 0 || cell >= lay.h || cell >= 64) return lyrfont();
    if (!smaller[cell]) smaller[cell] = std::make_unique<Cfont>(cell, smooth);
    return *smaller[cell];
}

int32_t Clyrcanv::linewidth(Cslot& s, Cfont& f) {
    int32_t total = 0;
    std::u32string all;
    for (const Csyll& y : s.sylls) all += y.shown;
    // The whole line decides. Either every syllable is shaped together, so widths account for
    // effects across syllables, or each syllable is measured alone.
    if (!f.plain(all)) {
        std::vector<std::u32string_view> parts;
        for (const Csyll& y : s.sylls) parts.push_back(y.shown);
        std::vector<txt::Csyllout> lay = f.layout(parts);
        for (size_t k = 0; k < s.sylls.size() && k < lay.size(); ++k) {
            Csyll& y = s.sylls[k];
            y.shaped = true;
            y.width = lay[k].width;
            y.placed = std::move(lay[k].glyphs);
            total += y.width;
        }
        return total;
    }
    for (Csyll& y : s.sylls) {
        y.shaped = false;
        y.placed.clear();
        y.width = f.extent(y.shown);
        total += y.width;
    }
    return total;
}

void Clyrcanv::setcolours(const Clyrcols& c, std::shared_ptr<const Ccanvas> pic) {
    colback = c.back;
    colsung = c.sung;
    colunsung = c.unsung;
    coledge = c.edge;
    edgew = std::max<int32_t>(c.edgew, 0);
    cv.setbackdrop(std::move(pic), colback);
    // A new outline width changes the slot rectangles, and relayout repaints the canvas with the
    // new background.
    relayout(cv.width(), cv.height());
}

void Clyrcanv::settextcell(int32_t cell) {
    textcell = std::max<int32_t>(cell, 0);
    relayout(cv.width(), cv.height());
}

Cfont& Clyrcanv::lyrfont() {
    if (!font) font = std::make_unique<Cfont>(lay.h, smooth);
    return *font;
}

void Clyrcanv::measure(Cslot& s) {
    s.cell = 0;
    // A cell of 0 means the page font.
    int32_t total = linewidth(s, lyrfont());
    // A line that does not fit inside the margins is drawn with the largest font that makes it fit;
    // lines that fit keep the page's font. Only a line too long even for the smallest scrolls.
    const int32_t room = s.rect.right - s.rect.left - 2 * (lyrmargin + edgew);
    // Heights are tried from one below the page's down to lyrmincell until the line fits the room
    // left inside the margins and the outline.
    for (int32_t c = lay.h - 1; total > room && c >= lyrmincell; --c) {
        s.cell = c;
        total = linewidth(s, fontfor(c));
    }
    // Centring uses the full slot width. Example: width 300 and total 340 give x = -40. With
    // syllables 25 and 20 wide, two are counted before x reaches 5, so skip = 2.
    int32_t x = s.rect.right - total - s.rect.left;
    if (x < 0) {
        // Too long: the line starts at the left edge and scrolls while it is sung.
        int32_t n = 0;
        for (const Csyll& y : s.sylls) {
            if (x >= 0) break;
            x += y.width;
            ++n;
        }
        s.skip = n;
        s.xoff = 0;
    } else {
        s.xoff = x / 2;
    }
    s.firstvis = 0;
    s.measure = false;
}

int32_t Clyrcanv::drawsyll(const Cslot& s, const Csyll& y, int32_t x, uint32_t colour) {
    // A smaller font sits on the same baseline as the page's.
    Cfont& f = fontfor(s.cell);
    // Smaller text moves down by three quarters of the height difference; for a page height of 20
    // and cell 16, that is 3 pixels.
    const int32_t top = s.rect.top + edgew + (s.cell > 0 ? (lay.h - s.cell) * 3 / 4 : 0);
    if (y.shaped)
        f.drawplaced(cv, x, top, y.placed, colour, s.rect, coledge, edgew);
    else
        f.draw(cv, x, top, y.shown, colour, s.rect, coledge, edgew);
    return x + y.width;
}

void Clyrcanv::paintslot(int i) {
    Cslot& s = slots[i];
    if (s.measure) measure(s);
    const size_t n = s.sylls.size();
    switch (s.state) {
    case slotempty:
        fillslot(i);
        break;
    case slotwait:
    case slotsung: {
        // Smoothed edges would thicken, or keep the old colour's fringe, if drawn over themselves.
        if (smooth) fillslot(i);
        int32_t x = s.xoff;
        uint32_t col = s.state == slotwait ? colunsung : colsung;
        for (const Csyll& y : s.sylls) x = drawsyll(s, y, x, col);
        break;
    }
    case slotsing: {
        fillslot(i);
        int32_t x = s.xoff;
        if (partscroll && s.skip > 0 && cursyl) {
            // The part holding the syllable being sung starts at the left edge.
            const int32_t room = s.rect.right - s.rect.left - 2 * (lyrmargin + edgew);
            // The walk starts from the first visible syllable and begins a new part whenever the
            // summed widths pass the room. It stops at the syllable being sung or the first one
            // after it in time, and that part's start becomes firstvis.
            size_t from = std::min(s.firstvis, n);
            int32_t w = 0;
            for (size_t j = from; j < n; ++j) {
                w += s.sylls[j].width;
                if (w > room && j > from) {
                    from = j;
                    w = s.sylls[j].width;
                }
                if (s.sylls[j].node == cursyl || s.sylls[j].node->time > cursyl->time) break;
            }
            s.firstvis = from;
        }
        size_t k = std::min(s.firstvis, n);
        if (cursyl) {
            const int32_t half = (s.rect.right - s.rect.left) / 2;
            while (k < n) {
                const Csyll& y = s.sylls[k];
                // Every syllable up to the current one's time is sung, syllables at the same time
                // included.
                if (y.node->time > cursyl->time) break;
                x = drawsyll(s, y, x, colsung);
                ++k;
                // Without part scrolling, each sung syllable that ends past the middle shifts the
                // line one syllable left on the next paint.
                if (!partscroll && s.skip > 0 && x > half) {
                    ++s.firstvis;
                    --s.skip;
                }
                if (y.node == cursyl) break;
            }
        }
        // Once no syllable is left unsung, the slot becomes sung.
        if (k >= n) s.state = slotsung;
        for (; k < n; ++k) x = drawsyll(s, s.sylls[k], x, colunsung);
        break;
    }
    default:
        break;
    }
}

void Clyrcanv::paintbar(uint32_t d) {
    const int64_t span = bar.right - bar.left;
    // The sung length is proportional to the elapsed share of gapa, and gapa 0 fills the whole
    // bar. Example: span 176, gapa 4000 and d 1000 fill 44 pixels, and the rest is drawn unsung.
    int64_t fill = gapa ? span * d / gapa : span;
    fill = std::min(fill, span);
    if (d > 0) cv.fill(Crect{bar.left, bar.top, bar.left + static_cast<int32_t>(fill), bar.bottom}, colsung);
    if (fill < span) cv.fill(Crect{bar.left + static_cast<int32_t>(fill), bar.top, bar.right, bar.bottom}, colunsung);
}
