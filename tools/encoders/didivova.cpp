// DIDIvova: turns a video file (normally the program's own AVI) into an MPEG-1 system stream with
// video-CD parameters: 352 x 288 at 25 frames/s or 352 x 240 at 29.97 frames/s, MPEG-1 video at
// 1 150 kbit/s constant rate, MP2 audio at 224 kbit/s, 44 100 Hz stereo.
//
//   DIDIvova -e IN.avi OUT.mpg [--pal | --ntsc]
//
// Progress goes to standard output as " NN%0": a blank, the percentage, "%" and the pass
// character; this encoder makes one pass, numbered 0, so the percentage is the overall one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enccommon.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Video-CD limits: 352 pixels wide, 1 150 000 bit/s video, a 40 KiB video buffer, 224 000 bit/s
// audio at 44 100 Hz.
constexpr int vcdwidth = 352;
constexpr int64_t vcdvideorate = 1150000;
constexpr int vcdvbvbits = 40 * 1024 * 8;
constexpr int64_t vcdaudiorate = 224000;
constexpr int vcdsamplerate = 44100;

// One television standard: picture height, frame rate and the number of frames per group of
// pictures.
struct Cstd {
    int height;
    AVRational fps;
    int gop;
};
const Cstd pal{288, {25, 1}, 15};
const Cstd ntsc{240, {30000, 1001}, 18};

void usage() {
    std::fprintf(stderr,
                 "usage: DIDIvova -e IN OUT.mpg [--pal | --ntsc]\n"
                 "Encodes IN as an MPEG-1 system stream for a video CD (PAL 352x288 at 25 frames/s or NTSC\n"
                 "352x240 at 29.97 frames/s, chosen from the input unless given).\n");
}

// Chooses the standard from the input's frame rate, then from its height.
const Cstd& pickstd(const AVStream* vs, const AVCodecContext* dec) {
    // The average rate is preferred; r_frame_rate is used only when the average is unknown, and
    // rates outside both windows fall through to the height test.
    AVRational r = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    if (r.num > 0 && r.den > 0) {
        double f = av_q2d(r);
        if (f > 24.0 && f < 26.0) return pal;
        if (f > 29.0 && f < 31.0) return ntsc;
    }
    // 264 lies between 240 and 288, so a 288-line input picks PAL and a 240-line input NTSC.
    return dec->height > 264 ? pal : ntsc;
}

// Converts one input file: run opens input and output, reads packets, sends them to decode, which
// passes each picture to onvideo and each audio frame to onaudio, and both feed encode. The
// destructor frees every library object, whether run finished or stopped partway.
class Cmpeg {
public:
    ~Cmpeg();
    void run(const std::string& in, const std::string& out, const Cstd* force);

private:
    void openinput(const std::string& in);
    void openoutput(const std::string& out, const std::string& tmp);
    void decode(AVCodecContext* dec, const AVPacket* pkt, bool video);
    void onvideo(AVFrame* f);
    void onaudio(AVFrame* f);
    void pushaudio(bool flush);
    void encode(AVCodecContext* enc, AVStream* st, const AVFrame* f);
    void report();

    std::string inname, outname;
    AVFormatContext* ic = nullptr;
    AVFormatContext* oc = nullptr;
    int vi = -1, ai = -1;
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* dframe = nullptr;
    AVFrame* yuv = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* pkt = nullptr;
    AVPacket* opkt = nullptr;
    Cstd std_ = pal;
    // nextframe is also the count of video frames handed to the encoder; nextsample is the pts of
    // the next audio frame in samples.
    int64_t nextframe = 0;  // index of the next output video frame
    int64_t nextsample = 0;
    int64_t inframes = 0, totalframes = 0;
    int shownpct = -1;
    std::vector<uint8_t> abuf;
};

Cmpeg::~Cmpeg() {
    av_packet_free(&pkt);
    av_packet_free(&opkt);
    av_frame_free(&dframe);
    av_frame_free(&yuv);
    av_frame_free(&aframe);
    av_audio_fifo_free(fifo);
    swr_free(&swr);
    sws_freeContext(sws);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (oc) {
        avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
    avformat_close_input(&ic);
}

AVCodecContext* opendecoder(AVFormatContext* ic, int idx, const std::string& name) {
    const AVCodecParameters* par = ic->streams[idx]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) enc::fail("cannot read '%s': no decoder for its %s", name.c_str(), avcodec_get_name(par->codec_id));
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c || avcodec_parameters_to_context(c, par) < 0) enc::fail("out of memory");
    // The decoder gets the stream's time base, so frame timestamps are in stream units, which
    // onvideo rescales.
    c->pkt_timebase = ic->streams[idx]->time_base;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) enc::fail("cannot read '%s': %s", name.c_str(), enc::averr(r).c_str());
    return c;
}

void Cmpeg::openinput(const std::string& in) {
    ic = enc::openinput(in);
    vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) enc::fail("cannot read '%s': it has no video", in.c_str());
    ai = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    vdec = opendecoder(ic, vi, in);
    if (vdec->width <= 0 || vdec->height <= 0) enc::fail("cannot read '%s': the video has no size", in.c_str());
    if (ai >= 0) adec = opendecoder(ic, ai, in);

    const AVStream* vs = ic->streams[vi];
    // Without a frame count in the container, it is estimated from the stream or file duration at
    // the average rate, or at 25 frames/s if that is unknown; it stays 0 if neither duration is
    // known, and then report prints nothing.
    totalframes = vs->nb_frames;
    if (totalframes <= 0) {
        AVRational r2 = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : AVRational{25, 1};
        if (vs->duration > 0)
            totalframes = av_rescale_q(vs->duration, vs->time_base, av_inv_q(r2));
        else if (ic->duration > 0)
            totalframes = av_rescale_q(ic->duration, AV_TIME_BASE_Q, av_inv_q(r2));
    }
}

void Cmpeg::openoutput(const std::string& out, const std::string& tmp) {
    oc = enc::newoutput("vcd", tmp, out);

    const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    const AVCodec* ac = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!vc || !ac) enc::fail("this FFmpeg has no MPEG-1 video or MP2 encoder");

    venc = avcodec_alloc_context3(vc);
    venc->width = vcdwidth;
    venc->height = std_.height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = av_inv_q(std_.fps);
    venc->framerate = std_.fps;
    venc->bit_rate = vcdvideorate;
    venc->rc_min_rate = vcdvideorate;
    venc->rc_max_rate = vcdvideorate;
    venc->rc_buffer_size = vcdvbvbits;
    venc->gop_size = std_.gop;
    // B-frames cost a third more time and gain nothing on a mostly still picture of text.
    venc->max_b_frames = 0;
    venc->thread_count = 0;
    // Containers that want codec headers out of band get them through the global-header flag.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(venc, vc, nullptr);
    if (r < 0) enc::fail("cannot open the MPEG-1 video encoder: %s", enc::averr(r).c_str());
    vst = avformat_new_stream(oc, nullptr);
    vst->time_base = venc->time_base;
    avcodec_parameters_from_context(vst->codecpar, venc);

    if (adec) {
        aenc = avcodec_alloc_context3(ac);
        aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        aenc->sample_rate = vcdsamplerate;
        av_channel_layout_default(&aenc->ch_layout, 2);
        aenc->bit_rate = vcdaudiorate;
        aenc->time_base = AVRational{1, vcdsamplerate};
        r = avcodec_open2(aenc, ac, nullptr);
        if (r < 0) enc::fail("cannot open the MP2 audio encoder: %s", enc::averr(r).c_str());
        ast = avformat_new_stream(oc, nullptr);
        ast->time_base = aenc->time_base;
        avcodec_parameters_from_context(ast->codecpar, aenc);

        AVChannelLayout inl = enc::layoutof(adec->ch_layout);
        r = swr_alloc_set_opts2(&swr, &aenc->ch_layout, AV_SAMPLE_FMT_S16, vcdsamplerate, &inl, adec->sample_fmt,
                                adec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inl);
        if (r < 0 || swr_init(swr) < 0) enc::fail("cannot read '%s': unsupported audio format", inname.c_str());
        // The FIFO holds packed S16 stereo and starts at four encoder frames; av_audio_fifo_write
        // grows it as needed.
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, aenc->frame_size * 4);
        aframe = av_frame_alloc();
        // Every audio frame the encoder receives has exactly frame_size samples; pushaudio pads
        // the last one.
        aframe->nb_samples = aenc->frame_size;
        aframe->format = AV_SAMPLE_FMT_S16;
        aframe->sample_rate = vcdsamplerate;
        av_channel_layout_default(&aframe->ch_layout, 2);
        if (av_frame_get_buffer(aframe, 0) < 0) enc::fail("out of memory");
    }

    yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = vcdwidth;
    yuv->height = std_.height;
    if (av_frame_get_buffer(yuv, 0) < 0) enc::fail("out of memory");

    enc::writeheader(oc, tmp, out);
}

void Cmpeg::encode(AVCodecContext* e, AVStream* st, const AVFrame* f) { enc::encodeframe(oc, e, st, opkt, f, outname); }

void Cmpeg::onvideo(AVFrame* f) {
    ++inframes;
    // Output frames are placed by time: a faster input drops frames, a slower one repeats them.
    int64_t t = f->best_effort_timestamp;
    int64_t idx = nextframe;
    if (t != AV_NOPTS_VALUE) {
        int64_t start = ic->streams[vi]->start_time != AV_NOPTS_VALUE ? ic->streams[vi]->start_time : 0;
        idx = av_rescale_q(t - start, ic->streams[vi]->time_base, venc->time_base);
    }
    // A picture whose slot has already been filled is dropped.
    if (idx < nextframe) return;
    // A damaged rate must not turn one picture into hours of output: none stands for more than 4 s.
    idx = std::min<int64_t>(idx, nextframe + 120);
    // The scaler is made on the first picture and made again for any picture whose size differs
    // from the decoder's.
    if (!sws || f->width != vdec->width || f->height != vdec->height) {
        sws_freeContext(sws);
        sws = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), vcdwidth, std_.height,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) enc::fail("cannot read '%s': unsupported picture format", inname.c_str());
    }
    if (av_frame_make_writable(yuv) < 0) enc::fail("out of memory");
    sws_scale(sws, f->data, f->linesize, 0, f->height, yuv->data, yuv->linesize);
    // The same scaled picture fills every slot from nextframe to idx, so a gap in the input
    // repeats the picture.
    for (; nextframe <= idx; ++nextframe) {
        yuv->pts = nextframe;
        encode(venc, vst, yuv);
    }
}

void Cmpeg::onaudio(AVFrame* f) {
    if (!swr) return;
    int cap = swr_get_out_samples(swr, f->nb_samples);
    if (cap <= 0) return;
    // The conversion output is packed S16 stereo, 4 bytes per sample frame, so cap samples need
    // cap * 4 bytes.
    abuf.resize(static_cast<size_t>(cap) * 4);
    uint8_t* outp = abuf.data();
    int got = swr_convert(swr, &outp, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) enc::fail("cannot read '%s': %s", inname.c_str(), enc::averr(got).c_str());
    void* fp = abuf.data();
    av_audio_fifo_write(fifo, &fp, got);
    pushaudio(false);
}

void Cmpeg::pushaudio(bool flush) {
    const int fs = aenc->frame_size;
    // Full frames only, unless flushing, when a shorter rest is also sent; n * 4 bytes is where
    // silence padding starts.
    while (av_audio_fifo_size(fifo) >= fs || (flush && av_audio_fifo_size(fifo) > 0)) {
        if (av_frame_make_writable(aframe) < 0) enc::fail("out of memory");
        int n = av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), fs);
        if (n < fs) std::memset(aframe->data[0] + n * 4, 0, static_cast<size_t>(fs - n) * 4);
        // pts counts samples, matching the encoder's 1/44100 time base.
        aframe->pts = nextsample;
        nextsample += fs;
        encode(aenc, ast, aframe);
    }
}

// A null packet puts the decoder in drain mode; EOF from sending after that is not an error.
void Cmpeg::decode(AVCodecContext* dec, const AVPacket* p, bool video) {
    int r = avcodec_send_packet(dec, p);
    if (r < 0 && r != AVERROR_EOF) {
        // A damaged packet costs one frame; the rest of the file is still worth encoding.
        if (r == AVERROR_INVALIDDATA) return;
        enc::fail("cannot read '%s': %s", inname.c_str(), enc::averr(r).c_str());
    }
    while ((r = avcodec_receive_frame(dec, dframe)) >= 0) {
        if (video)
            onvideo(dframe);
        else
            onaudio(dframe);
        av_frame_unref(dframe);
    }
    // The receive loop ends normally on EAGAIN (it needs more input) or EOF (fully drained); any
    // other error ends the program.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && r != AVERROR_INVALIDDATA)
        enc::fail("cannot read '%s': %s", inname.c_str(), enc::averr(r).c_str());
}

void Cmpeg::report() {
    if (totalframes <= 0) return;
    // Percentage of input frames read against the estimate: 450 of 1000 prints " 45%0"; it prints
    // only when the value changes.
    int pct = static_cast<int>(inframes * 100 / totalframes);
    if (pct > 99) pct = 99;  // 100 only once everything is written
    if (pct == shownpct) return;
    shownpct = pct;
    enc::progress(" %d%%0", pct);
}

void Cmpeg::run(const std::string& in, const std::string& out, const Cstd* force) {
    inname = in;
    outname = out;
    openinput(in);
    // The standard must be set before openoutput, which sizes the encoder, frames and scaler from
    // std_.
    std_ = force ? *force : pickstd(ic->streams[vi], vdec);
    std::string tmp = enc::beginoutput(out);
    openoutput(out, tmp);

    pkt = av_packet_alloc();
    opkt = av_packet_alloc();
    dframe = av_frame_alloc();
    report();
    int r;
    while ((r = av_read_frame(ic, pkt)) >= 0) {
        if (pkt->stream_index == vi)
            decode(vdec, pkt, true);
        else if (pkt->stream_index == ai && adec)
            decode(adec, pkt, false);
        av_packet_unref(pkt);
        report();
    }
    if (r != AVERROR_EOF) enc::fail("cannot read '%s': %s", in.c_str(), enc::averr(r).c_str());
    // End of input: drain the decoders, send the rest of the audio padded, flush the audio
    // encoder, then the video encoder, then finish the file.
    decode(vdec, nullptr, true);
    if (adec) {
        decode(adec, nullptr, false);
        pushaudio(true);
        encode(aenc, ast, nullptr);
    }
    // A file from which no picture was decoded fails here instead of producing an empty stream.
    if (nextframe == 0) enc::fail("cannot read '%s': no picture could be decoded", in.c_str());
    encode(venc, vst, nullptr);
    enc::finishoutput(oc, out);
    double secs = static_cast<double>(nextframe) * av_q2d(venc->time_base);
    enc::progress(" 100%%0");
    enc::say("%lld frames (%s) written to %s", static_cast<long long>(nextframe), enc::mmss(secs).c_str(),
                  out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    enc::setname("DIDIvova");
    std::vector<std::string> files;
    const Cstd* force = nullptr;
    bool encodeflag = false;
    // The callback returns true for each option it takes; a non-negative rc from readargs is the
    // exit code to return at once.
    int rc = enc::readargs(argc, argv, usage, [&](int& i) {
        std::string a = argv[i];
        if (a == "-e")
            encodeflag = true;
        else if (a == "--pal")
            force = &pal;
        else if (a == "--ntsc")
            force = &ntsc;
        else
            return false;
        return true;
    }, files);
    if (rc >= 0) return rc;
    if (!encodeflag || files.size() != 2) {
        usage();
        return 2;
    }
    // Library messages below fatal are hidden, so standard output carries only this program's
    // progress and result lines.
    av_log_set_level(AV_LOG_FATAL);
    enc::installsignals();
    Cmpeg m;
    m.run(files[0], files[1], force);
    return 0;
}
