// A plain RGB canvas the lyric pages are drawn into, by the video maker and by the lyrics window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Crect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Colours are 0xRRGGBB.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

class Ccanvas {
public:
    Ccanvas(int32_t w, int32_t h);

    int32_t width() const { return w; }
    int32_t height() const { return h; }
    uint32_t at(int32_t x, int32_t y) const { return pix[static_cast<size_t>(y) * w + x]; }
    const uint32_t* row(int32_t y) const { return &pix[static_cast<size_t>(y) * w]; }

    // Both clip to the canvas. Filling with the backdrop's key colour shows the backdrop there.
    void fill(const Crect& r, uint32_t colour);
    // Mixes colour over the pixel by coverage 0..255; 255 puts the colour exactly.
    void blend(int32_t x, int32_t y, uint32_t colour, uint32_t coverage);

    // A picture of the canvas's size behind everything drawn (an HD video's background); null for none.
    void setbackdrop(std::shared_ptr<const Ccanvas> pic, uint32_t key);

private:
    int32_t w, h;
    std::vector<uint32_t> pix;
    std::shared_ptr<const Ccanvas> backdrop;
    uint32_t backkey = 0;
};
