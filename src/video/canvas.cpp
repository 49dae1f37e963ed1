#include "video/canvas.h"

#include <algorithm>

Ccanvas::Ccanvas(int32_t w, int32_t h)
    : w(std::max<int32_t>(w, 0)), h(std::max<int32_t>(h, 0)), pix(static_cast<size_t>(this->w) * this->h, 0) {}

void Ccanvas::fill(const Crect& r, uint32_t colour) {
    int32_t l = std::max<int32_t>(r.left, 0), t = std::max<int32_t>(r.top, 0);
    int32_t rr = std::min(r.right, w), b = std::min(r.bottom, h);
    if (l >= rr || t >= b) return;
    if (backdrop && colour == backkey) {
        for (int32_t y = t; y < b; ++y) std::copy_n(backdrop->row(y) + l, rr - l, &pix[static_cast<size_t>(y) * w + l]);
        return;
    }
    for (int32_t y = t; y < b; ++y) std::fill_n(&pix[static_cast<size_t>(y) * w + l], rr - l, colour);
}

void Ccanvas::setbackdrop(std::shared_ptr<const Ccanvas> pic, uint32_t key) {
    backdrop = pic && pic->width() == w && pic->height() == h ? std::move(pic) : nullptr;
    backkey = key;
}

void Ccanvas::blend(int32_t x, int32_t y, uint32_t colour, uint32_t coverage) {
    if (x < 0 || y < 0 || x >= w || y >= h || coverage == 0) return;
    uint32_t& d = pix[static_cast<size_t>(y) * w + x];
    if (coverage >= 255) {
        d = colour;
        return;
    }
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
        uint32_t s = (colour >> sh) & 255, o = (d >> sh) & 255;
        out |= ((s * coverage + o * (255 - coverage) + 127) / 255) << sh;
    }
    d = out;
}
