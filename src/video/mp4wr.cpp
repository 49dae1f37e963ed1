#include "video/mp4wr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/fileio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

std::string averror(int e) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(e, buf, sizeof buf);
    return buf;
}

inline uint8_t clip8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

Cmp4wr::Cmp4wr() = default;

Cmp4wr::~Cmp4wr() { discard(); }

bool Cmp4wr::fail(const std::string& what, int averr) {
    if (averr == AVERROR(ENOSPC)) {
        err = plat::ioerror(target, ENOSPC);
    } else {
        err = target + ": " + what;
        if (averr) err += ": " + averror(averr);
    }
    discard();
    return false;
}

bool Cmp4wr::open(const std::string& path, const Cmp4fmt& f) {
    discard();
    // The encoders' own statistics would flood a terminal; failures are reported here.
    av_log_set_level(AV_LOG_ERROR);
    fmt = f;
    target = path;
    err.clear();
    nframes = nsamples = apts = npics = lastkey = 0;
    lastpts = -1;
    if (fmt.width <= 0 || fmt.height <= 0 || (fmt.width | fmt.height) & 1 || fmt.fpsnum <= 0 || fmt.fpsden <= 0)
        return fail("unsupported picture size or rate");
    int fd = plat::opentemp(path, tmp);
    if (fd < 0) {
        err = plat::ioerror(path, errno);
        return false;
    }
    ::close(fd);  // FFmpeg's own I/O writes it

    int e = avformat_alloc_output_context2(&oc, nullptr, "mp4", tmp.c_str());
    if (e < 0 || !oc) return fail("cannot make an MP4 file", e);
    const AVCodec* venc = avcodec_find_encoder_by_name("libx264");
    if (!venc) venc = avcodec_find_encoder(AV_CODEC_ID_H264);
    const AVCodec* aenc = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!venc || !aenc) return fail("no H.264 or AAC encoder in this FFmpeg build");

    vs = avformat_new_stream(oc, nullptr);
    as = avformat_new_stream(oc, nullptr);
    vc = avcodec_alloc_context3(venc);
    ac = avcodec_alloc_context3(aenc);
    pic = av_frame_alloc();
    snd = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!vs || !as || !vc || !ac || !pic || !snd || !pkt) return fail("out of memory");

    vc->width = fmt.width;
    vc->height = fmt.height;
    vc->time_base = AVRational{fmt.fpsden, fmt.fpsnum};
    vc->framerate = AVRational{fmt.fpsnum, fmt.fpsden};
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->gop_size = std::max(1, 10 * fmt.fpsnum / fmt.fpsden);
    vc->color_primaries = AVCOL_PRI_BT709;
    vc->color_trc = AVCOL_TRC_BT709;
    vc->colorspace = AVCOL_SPC_BT709;
    vc->color_range = AVCOL_RANGE_MPEG;
    vc->thread_count = 0;
    // With pictures held, a B-picture's decoding time lags its showing by seconds, and the track
    // would end that much before its last picture.
    if (fmt.sparse) vc->max_b_frames = 0;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(vc->priv_data, "preset", fmt.preset.c_str(), 0);
    av_opt_set(vc->priv_data, "crf", std::to_string(fmt.crf).c_str(), 0);
    // Lyrics are flat colour and sharp edges, mostly still.
    av_opt_set(vc->priv_data, "tune", "animation", 0);
    if ((e = avcodec_open2(vc, venc, nullptr)) < 0) return fail("cannot start the H.264 encoder", e);
    if ((e = avcodec_parameters_from_context(vs->codecpar, vc)) < 0) return fail("H.264 parameters", e);
    vs->time_base = vc->time_base;
    vs->avg_frame_rate = vc->framerate;

    ac->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ac->sample_rate = fmt.audiorate;
    av_channel_layout_default(&ac->ch_layout, 2);
    ac->bit_rate = fmt.audiobits;
    ac->time_base = AVRational{1, fmt.audiorate};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((e = avcodec_open2(ac, aenc, nullptr)) < 0) return fail("cannot start the AAC encoder", e);
    if ((e = avcodec_parameters_from_context(as->codecpar, ac)) < 0) return fail("AAC parameters", e);
    as->time_base = ac->time_base;

    pic->format = AV_PIX_FMT_YUV420P;
    pic->width = fmt.width;
    pic->height = fmt.height;
    if ((e = av_frame_get_buffer(pic, 0)) < 0) return fail("out of memory", e);
    // Black until the first rows are set.
    for (int y = 0; y < fmt.height; ++y) std::memset(pic->data[0] + y * pic->linesize[0], 16, fmt.width);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < fmt.height / 2; ++y) std::memset(pic->data[p] + y * pic->linesize[p], 128, fmt.width / 2);

    if ((e = avio_open(&oc->pb, tmp.c_str(), AVIO_FLAG_WRITE)) < 0) return fail("cannot open for writing", e);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    e = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (e < 0) return fail("cannot write the header", e);
    aquit = adone = false;
    aerr.clear();
    aerrnum = 0;
    athr = std::thread(&Cmp4wr::audioloop, this);
    return true;
}

void Cmp4wr::setrows(const Ccanvas& cv, int32_t top, int32_t bottom) {
    if (!pic || cv.width() != fmt.width || cv.height() != fmt.height) return;
    // A failure here leaves the writer closed, and its next call says why.
    if (!endhold(false)) return;
    if (av_frame_make_writable(pic) < 0) return;
    top = std::max(0, top & ~1);
    bottom = std::min(fmt.height, (bottom + 1) & ~1);
    const int32_t w = fmt.width;
    // BT.709, limited range, in 8-bit fixed point; chroma from the average of each 2 × 2 block.
    for (int32_t y = top; y < bottom; y += 2) {
        const uint32_t* r0 = cv.row(y);
        const uint32_t* r1 = cv.row(y + 1);
        uint8_t* y0 = pic->data[0] + static_cast<ptrdiff_t>(y) * pic->linesize[0];
        uint8_t* y1 = y0 + pic->linesize[0];
        uint8_t* u = pic->data[1] + static_cast<ptrdiff_t>(y / 2) * pic->linesize[1];
        uint8_t* v = pic->data[2] + static_cast<ptrdiff_t>(y / 2) * pic->linesize[2];
        for (int32_t x = 0; x < w; x += 2) {
            int32_t sr = 0, sg = 0, sb = 0;
            const uint32_t px[4] = {r0[x], r0[x + 1], r1[x], r1[x + 1]};
            uint8_t* ys[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
            for (int k = 0; k < 4; ++k) {
                const int32_t r = (px[k] >> 16) & 255, g = (px[k] >> 8) & 255, b = px[k] & 255;
                *ys[k] = static_cast<uint8_t>(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
                sr += r;
                sg += g;
                sb += b;
            }
            u[x / 2] = clip8(128 + ((-26 * sr - 87 * sg + 112 * sb + 512) >> 10));
            v[x / 2] = clip8(128 + ((112 * sr - 102 * sg - 10 * sb + 512) >> 10));
        }
    }
}

bool Cmp4wr::drain(AVCodecContext* c, AVStream* st) {
    for (;;) {
        int e = avcodec_receive_packet(c, pkt);
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
        if (e < 0) return fail("encoding failed", e);
        if (c == vc && (pkt->flags & AV_PKT_FLAG_KEY)) lastkey = std::max(lastkey, pkt->pts);
        av_packet_rescale_ts(pkt, c->time_base, st->time_base);
        pkt->stream_index = st->index;
        e = av_interleaved_write_frame(oc, pkt);
        if (e < 0) return fail("cannot write", e);
        if (oc->pb && oc->pb->error < 0) return fail("cannot write", oc->pb->error);
    }
}

bool Cmp4wr::wrframe() { return encode(true); }

bool Cmp4wr::encode(bool keyok) {
    if (!oc) return false;
    pic->pts = nframes;
    // The encoder counts its key interval in pictures; with pictures held that could be minutes,
    // and a player seeking would show a picture from long before.
    const bool key = keyok && nframes - lastkey >= vc->gop_size;
    pic->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key) lastkey = nframes;
    int e = avcodec_send_frame(vc, pic);
    if (e < 0) return fail("encoding failed", e);
    lastpts = nframes++;
    ++npics;
    return drain(vc, vs);
}

// A held picture is encoded once more at its last frame: before the picture changes, a seek
// (which lands on the first frame at or after its time) finds the picture of that time as in a file
// with every frame; at the end, the video lasts to its last frame (the muxer gives the last picture
// one frame).
bool Cmp4wr::endhold(bool last) {
    if (npics == 0 || lastpts >= nframes - 1) return true;
    --nframes;
    return encode(!last);
}

bool Cmp4wr::hold() {
    if (!oc) return false;
    // Players and tools that take the picture at a time are at most a second off when a picture
    // lasts no longer, for a few percent more work.
    const int64_t most = std::max<int64_t>(1, (fmt.fpsnum + fmt.fpsden - 1) / fmt.fpsden);
    if (npics == 0 || !fmt.sparse || nframes - lastpts >= most) return wrframe();
    ++nframes;
    return true;
}

// The sound's thread: encodes the blocks handed to it and leaves the packets for the writer. A
// failure ends it with aerr set; the writer reports it at its next call.
void Cmp4wr::audioloop() {
    bool ok = true;
    // Every packet the encoder has ready goes to the writer.
    auto take = [&] {
        for (;;) {
            AVPacket* q = av_packet_alloc();
            const int e = q ? avcodec_receive_packet(ac, q) : AVERROR(ENOMEM);
            if (e < 0) av_packet_free(&q);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) {
                aerr = "encoding failed";
                aerrnum = e;
                return false;
            }
            std::lock_guard<std::mutex> l(am);
            aout.push_back(q);
        }
    };
    while (ok) {
        std::vector<int16_t> b;
        {
            std::unique_lock<std::mutex> l(am);
            acv.wait(l, [&] { return aquit || !ain.empty(); });
            if (aquit) break;
            b = std::move(ain.front());
            ain.pop_front();
        }
        acv.notify_all();
        const bool last = b.empty();
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            pend[0].push_back(b[i] * (1.0f / 32768));
            pend[1].push_back(b[i + 1] * (1.0f / 32768));
        }
        const int fs = ac->frame_size > 0 ? ac->frame_size : 1024;
        while (ok && (pend[0].size() >= size_t(fs) || (last && !pend[0].empty()))) {
            const int n = std::min<int>(fs, static_cast<int>(pend[0].size()));
            av_frame_unref(snd);
            snd->format = AV_SAMPLE_FMT_FLTP;
            snd->sample_rate = fmt.audiorate;
            av_channel_layout_default(&snd->ch_layout, 2);
            // The encoder takes a short frame only at the end, and not every one at all: pad it.
            snd->nb_samples = (ac->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) ? n : fs;
            int e = av_frame_get_buffer(snd, 0);
            if (e < 0) {
                aerr = "out of memory";
                aerrnum = e;
                ok = false;
                break;
            }
            for (int c = 0; c < 2; ++c) {
                float* d = reinterpret_cast<float*>(snd->data[c]);
                std::copy_n(pend[c].begin(), n, d);
                std::fill(d + n, d + snd->nb_samples, 0.0f);
                pend[c].erase(pend[c].begin(), pend[c].begin() + n);
            }
            snd->pts = apts;
            apts += snd->nb_samples;
            if ((e = avcodec_send_frame(ac, snd)) < 0) {
                aerr = "encoding failed";
                aerrnum = e;
                ok = false;
            }
            ok = ok && take();
        }
        if (ok && last) {
            const int e = avcodec_send_frame(ac, nullptr);
            if (e < 0) {
                aerr = "encoding failed";
                aerrnum = e;
                ok = false;
            }
            ok = ok && take();
            break;
        }
    }
    {
        std::lock_guard<std::mutex> l(am);
        adone = true;
    }
    acv.notify_all();
}

// Writes the sound's packets ready so far; with wait, first waits for the sound's thread to end.
bool Cmp4wr::takeaudio(bool wait) {
    std::deque<AVPacket*> ready;
    std::string why;
    int num = 0;
    {
        std::unique_lock<std::mutex> l(am);
        if (wait) acv.wait(l, [&] { return adone; });
        ready.swap(aout);
        if (adone) why = aerr, num = aerrnum;
    }
    bool ok = true;
    for (AVPacket*& q : ready) {
        if (ok) {
            av_packet_rescale_ts(q, ac->time_base, as->time_base);
            q->stream_index = as->index;
            const int e = av_interleaved_write_frame(oc, q);
            if (e < 0 || (oc->pb && oc->pb->error < 0)) {
                why = "cannot write";
                num = e < 0 ? e : oc->pb->error;
                ok = false;
            }
        }
        av_packet_free(&q);
    }
    if (!why.empty()) return fail(why, num);
    return true;
}

bool Cmp4wr::wraudio(const int16_t* frames, uint32_t n) {
    if (!oc) return false;
    if (n > 0) {
        std::unique_lock<std::mutex> l(am);
        // The encoder stays within a few blocks: the caller waits rather than piling up sound.
        acv.wait(l, [&] { return ain.size() < 64 || adone; });
        if (!adone) ain.emplace_back(frames, frames + size_t(n) * 2);
    }
    acv.notify_all();
    nsamples += n;
    return takeaudio(false);
}

bool Cmp4wr::close(bool stopped) {
    if (!oc) return false;
    {
        std::lock_guard<std::mutex> l(am);
        ain.emplace_back();
    }
    acv.notify_all();
    if (!endhold(true)) return false;
    int e = avcodec_send_frame(vc, nullptr);
    if (e < 0 || !drain(vc, vs)) return e < 0 ? fail("encoding failed", e) : false;
    if (!takeaudio(true)) return false;
    if ((e = av_write_trailer(oc)) < 0) return fail("cannot write the index", e);
    if (oc->pb->error < 0) return fail("cannot write", oc->pb->error);
    if ((e = avio_closep(&oc->pb)) < 0) return fail("cannot write", e);
    kept = stopped ? plat::commitpartial(tmp, target) : plat::committemp(tmp, target) ? target : "";
    const bool placed = !kept.empty();
    const int why = errno;
    tmp.clear();
    if (!placed) {
        err = plat::ioerror(target, why);
        discard();
        return false;
    }
    discard();
    return true;
}

void Cmp4wr::discard() {
    if (athr.joinable()) {
        {
            std::lock_guard<std::mutex> l(am);
            aquit = true;
        }
        acv.notify_all();
        athr.join();
    }
    ain.clear();
    for (AVPacket*& q : aout) av_packet_free(&q);
    aout.clear();
    if (oc) {
        if (oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
        oc = nullptr;
    }
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    av_frame_free(&pic);
    av_frame_free(&snd);
    av_packet_free(&pkt);
    vs = as = nullptr;
    pend[0].clear();
    pend[1].clear();
    if (!tmp.empty()) {
        std::remove(tmp.c_str());
        tmp.clear();
    }
}
