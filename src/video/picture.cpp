#include "video/picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

struct Cdecoded {
    AVFormatContext* fc = nullptr;
    AVCodecContext* cc = nullptr;
    AVFrame* fr = nullptr;
    AVPacket* pk = nullptr;
    ~Cdecoded() {
        av_packet_free(&pk);
        av_frame_free(&fr);
        avcodec_free_context(&cc);
        avformat_close_input(&fc);
    }
};

// The first picture of the file, or false.
bool decodefirst(const std::string& path, Cdecoded& d) {
    if (avformat_open_input(&d.fc, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(d.fc, nullptr) < 0) return false;
    const AVCodec* dec = nullptr;
    int si = av_find_best_stream(d.fc, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    if (si < 0 || !dec) return false;
    d.cc = avcodec_alloc_context3(dec);
    d.fr = av_frame_alloc();
    d.pk = av_packet_alloc();
    if (!d.cc || !d.fr || !d.pk) return false;
    if (avcodec_parameters_to_context(d.cc, d.fc->streams[si]->codecpar) < 0) return false;
    if (avcodec_open2(d.cc, dec, nullptr) < 0) return false;
    // A still has one picture; a bounded number of packets keeps a broken file from running on.
    for (int n = 0; n < 64; ++n) {
        int e = av_read_frame(d.fc, d.pk);
        if (e < 0) {
            avcodec_send_packet(d.cc, nullptr);
        } else if (d.pk->stream_index != si) {
            av_packet_unref(d.pk);
            continue;
        } else {
            avcodec_send_packet(d.cc, d.pk);
            av_packet_unref(d.pk);
        }
        if (avcodec_receive_frame(d.cc, d.fr) == 0) return d.fr->width > 0 && d.fr->height > 0;
        if (e < 0) return false;
    }
    return false;
}

}  // namespace

std::shared_ptr<Ccanvas> loadcover(const std::string& path, int32_t w, int32_t h, std::string& err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err = path + ": no such picture file";
        return nullptr;
    }
    Cdecoded d;
    if (!decodefirst(path, d)) {
        err = path + ": not a picture that can be read (PNG or JPEG)";
        return nullptr;
    }
    const int32_t pw = d.fr->width, ph = d.fr->height;
    // Scale so both sides cover the frame, then cut the middle out.
    const double s = std::max(double(w) / pw, double(h) / ph);
    const int32_t sw = std::max<int32_t>(w, static_cast<int32_t>(pw * s + 0.5));
    const int32_t sh = std::max<int32_t>(h, static_cast<int32_t>(ph * s + 0.5));
    SwsContext* sws = sws_getContext(pw, ph, static_cast<AVPixelFormat>(d.fr->format), sw, sh, AV_PIX_FMT_BGRA,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) {
        err = path + ": the picture's format cannot be converted";
        return nullptr;
    }
    std::vector<uint8_t> big(static_cast<size_t>(sw) * sh * 4);
    uint8_t* dst[4] = {big.data(), nullptr, nullptr, nullptr};
    int lines[4] = {sw * 4, 0, 0, 0};
    sws_scale(sws, d.fr->data, d.fr->linesize, 0, ph, dst, lines);
    sws_freeContext(sws);

    auto cv = std::make_shared<Ccanvas>(w, h);
    const int32_t x0 = (sw - w) / 2, y0 = (sh - h) / 2;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = big.data() + (static_cast<size_t>(y + y0) * sw + x0) * 4;
        for (int32_t x = 0; x < w; ++x, src += 4)
            cv->blend(x, y, rgb(src[2], src[1], src[0]), 255);
    }
    return cv;
}
