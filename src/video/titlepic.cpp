#include "video/titlepic.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "platform/fileio.h"
#include "video/font.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

std::shared_ptr<Ccanvas> titlepicture(int32_t w, int32_t h, const std::string& title, const std::string& artist,
                                      const Clyrcols& colours, std::shared_ptr<const Ccanvas> pic) {
    auto cv = std::make_shared<Ccanvas>(w, h);
    cv->fill(Crect{0, 0, w, h}, colours.back);
    if (pic && pic->width() == w && pic->height() == h) {
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* r = pic->row(y);
            for (int32_t x = 0; x < w; ++x) cv->blend(x, y, r[x], 255);
        }
    }
    Cfont big(std::max(12, h / 9)), small(std::max(10, h / 14));
    const int32_t margin = std::max(lyrmargin, w / 16), edgew = std::max(1, h / 240);
    std::vector<std::u32string> t = wraptext(title, big, w - 2 * margin), a = wraptext(artist, small, w - 2 * margin);
    // At most three lines of each, so that both fit.
    if (t.size() > 3) t.resize(3);
    if (a.size() > 2) a.resize(2);
    const int32_t gap = h / 20;
    int32_t height = int32_t(t.size()) * big.cell() + int32_t(a.size()) * small.cell() + (a.empty() ? 0 : gap);
    int32_t y = std::max(0, (h - height) / 2);
    const Crect clip{margin / 2, 0, w - margin / 2, h};
    const uint32_t edge = colours.edgew != 0 ? colours.edge : colours.back;
    for (const auto& l : t) {
        big.draw(*cv, std::max(margin / 2, (w - big.extent(l)) / 2), y, l, colours.sung, clip, edge, edgew);
        y += big.cell();
    }
    y += gap;
    for (const auto& l : a) {
        small.draw(*cv, std::max(margin / 2, (w - small.extent(l)) / 2), y, l, colours.unsung, clip, edge, edgew);
        y += small.cell();
    }
    return cv;
}

bool savepng(const Ccanvas& cv, const std::string& path, std::string& err) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        err = path + ": this FFmpeg has no PNG encoder";
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> data;
    bool ok = c && f && pkt;
    if (ok) {
        c->width = cv.width();
        c->height = cv.height();
        c->pix_fmt = AV_PIX_FMT_RGB24;
        c->time_base = AVRational{1, 25};
        ok = avcodec_open2(c, codec, nullptr) >= 0;
    }
    if (ok) {
        f->format = AV_PIX_FMT_RGB24;
        f->width = cv.width();
        f->height = cv.height();
        ok = av_frame_get_buffer(f, 0) >= 0;
    }
    if (ok) {
        for (int32_t y = 0; y < cv.height(); ++y) {
            uint8_t* d = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            const uint32_t* r = cv.row(y);
            for (int32_t x = 0; x < cv.width(); ++x) {
                d[3 * x] = uint8_t(r[x] >> 16);
                d[3 * x + 1] = uint8_t(r[x] >> 8);
                d[3 * x + 2] = uint8_t(r[x]);
            }
        }
        ok = avcodec_send_frame(c, f) >= 0 && avcodec_send_frame(c, nullptr) >= 0;
        while (ok && avcodec_receive_packet(c, pkt) >= 0) {
            data.insert(data.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
        ok = ok && !data.empty();
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    if (!ok) {
        err = path + ": the picture could not be encoded";
        return false;
    }
    std::string tmp;
    const int fd = plat::opentemp(path, tmp);
    if (fd < 0) {
        err = plat::ioerror(path, errno);
        return false;
    }
    bool wrote = plat::writeall(fd, data.data(), data.size());
    int why = errno;
    if (::close(fd) != 0 && wrote) {
        wrote = false;
        why = errno;
    }
    if (!wrote) {
        ::unlink(tmp.c_str());
        err = plat::ioerror(path, why);
        return false;
    }
    if (!plat::committemp(tmp, path)) {
        err = plat::ioerror(path, errno);
        return false;
    }
    return true;
}
