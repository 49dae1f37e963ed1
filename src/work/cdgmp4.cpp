/*
 * Turns a song's CD+G graphics and its sound into an MP4. Ccdgpics feeds the graphics bytes to
 * FFmpeg's CD+G demuxer and decoder through an in-memory reader, and copies each new picture,
 * through its palette, into an RGB buffer. Ccdgmp4::start opens the pictures, the audio decoder
 * and the writer. run then steps through the video a frame at a time: it asks for the picture at
 * that frame's time, scales only the changed rows onto the canvas, writes a new frame or holds the
 * last one, and feeds sound up to the end of that frame. The sound's end sets the video's length.
 */
#include "work/cdgmp4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fileio.h"
#include "song/audiodec.h"
#include "song/song.h"
#include "work/mp4job.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// ---- The graphics through FFmpeg -------------------------------------------------------------

struct Ccdgpics::Cav {
    // Points at the caller's vector, which must outlive the reader; pos is the read position in
    // it.
    const std::vector<uint8_t>* bytes = nullptr;
    int64_t pos = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* fc = nullptr;
    AVCodecContext* dc = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frm = nullptr;   // the last picture decoded
    AVFrame* tmp = nullptr;
    bool held = false;        // pkt holds a packet read ahead, not yet due
    bool ended = false;
    bool fresh = false;       // frm is newer than pic
    // Replaced by the stream's time base in open.
    AVRational tb{1, 300};

    static int readfn(void* o, uint8_t* buf, int n) {
        auto* a = static_cast<Cav*>(o);
        const int64_t left = int64_t(a->bytes->size()) - a->pos;
        // Copies at most n bytes from pos; returns end of file once all bytes are read.
        if (left <= 0) return AVERROR_EOF;
        const int k = int(std::min<int64_t>(left, n));
        std::memcpy(buf, a->bytes->data() + a->pos, size_t(k));
        a->pos += k;
        return k;
    }
    static int64_t seekfn(void* o, int64_t off, int whence) {
        auto* a = static_cast<Cav*>(o);
        const int64_t size = int64_t(a->bytes->size());
        // A query for the size only, with no move.
        if (whence & AVSEEK_SIZE) return size;
        // The mask drops flag bits from whence; anything other than SEEK_CUR or SEEK_END is taken
        // as an absolute offset.
        int64_t to = (whence & 3) == SEEK_CUR ? a->pos + off : (whence & 3) == SEEK_END ? size + off : off;
        // A seek outside the bytes is refused and leaves pos unchanged.
        if (to < 0 || to > size) return -1;
        return a->pos = to;
    }
    ~Cav() {
        av_frame_free(&frm);
        av_frame_free(&tmp);
        av_packet_free(&pkt);
        avcodec_free_context(&dc);
        if (fc) avformat_close_input(&fc);
        if (io) {
            // The context's current buffer is freed through the context, rather than the one
            // passed in.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

Ccdgpics::Ccdgpics() : pic(size_t(width) * height, 0) {}
Ccdgpics::~Ccdgpics() = default;

bool Ccdgpics::open(const std::vector<uint8_t>& bytes) {
    // Each open starts a new reader and a black picture.
    av = std::make_unique<Cav>();
    av->bytes = &bytes;
    std::fill(pic.begin(), pic.end(), 0);
    err.clear();
    auto fail = [&](const char* why) {
        err = why;
        av.reset();
        return false;
    };
    const AVInputFormat* fmt = av_find_input_format("cdg");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CDGRAPHICS);
    if (!fmt || !codec) return fail("no CD+G reader in this FFmpeg build");
    constexpr int iobuf = 1 << 16;
    auto* b = static_cast<unsigned char*>(av_malloc(iobuf));
    if (!b) return fail("out of memory");
    av->io = avio_alloc_context(b, iobuf, 0, av.get(), &Cav::readfn, nullptr, &Cav::seekfn);
    if (!av->io) {
        // The context was not made, so nothing else owns the buffer.
        av_free(b);
        return fail("out of memory");
    }
    av->fc = avformat_alloc_context();
    if (!av->fc) return fail("out of memory");
    av->fc->pb = av->io;
    // With custom IO, closing the input leaves io to the destructor.
    av->fc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&av->fc, "", fmt, nullptr) < 0 || av->fc->nb_streams < 1) {
        // avformat_open_input frees the context on failure.
        return fail("its graphics cannot be read as CD+G");
    }
    // Used in at to turn packet times into µs.
    av->tb = av->fc->streams[0]->time_base;
    av->dc = avcodec_alloc_context3(codec);
    av->pkt = av_packet_alloc();
    av->frm = av_frame_alloc();
    av->tmp = av_frame_alloc();
    if (!av->dc || !av->pkt || !av->frm || !av->tmp) return fail("out of memory");
    if (avcodec_parameters_to_context(av->dc, av->fc->streams[0]->codecpar) < 0 || avcodec_open2(av->dc, codec, nullptr) < 0)
        return fail("its graphics cannot be decoded");
    return true;
}

bool Ccdgpics::at(double t) {
    if (!av) return false;
    Cav& a = *av;
    // Packets due by t go to the decoder; it gives a picture only for those that draw.
    while (!a.ended) {
        // A packet read but not yet due stays in pkt for the next call.
        if (!a.held) {
            if (av_read_frame(a.fc, a.pkt) < 0) {
                a.ended = true;
                break;
            }
            a.held = true;
        }
        const int64_t pts = a.pkt->pts != AV_NOPTS_VALUE ? a.pkt->pts : a.pkt->dts;
        // For example, with a time base of 1/300 a pts of 600 is 2e6 µs; a packet due after t
        // waits. A packet with no time is sent at once.
        if (pts != AV_NOPTS_VALUE && double(pts) * a.tb.num / a.tb.den * 1e6 > t) break;
        a.held = false;
        const int e = avcodec_send_packet(a.dc, a.pkt);
        av_packet_unref(a.pkt);
        if (e < 0) continue;  // a damaged packet draws nothing, as on a player
        // When several pictures come out, the last one is kept.
        while (avcodec_receive_frame(a.dc, a.tmp) == 0) {
            av_frame_unref(a.frm);
            av_frame_move_ref(a.frm, a.tmp);
            a.fresh = true;
        }
    }
    // Returns true only for a picture decoded since the last call that differs from pic.
    if (!a.fresh) return false;
    a.fresh = false;
    const AVFrame* f = a.frm;
    if (f->format != AV_PIX_FMT_PAL8 || !f->data[1] || f->width < width || f->height < height) return false;
    const auto* pal = reinterpret_cast<const uint32_t*>(f->data[1]);
    bool diff = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        uint32_t* d = &pic[size_t(y) * width];
        for (int32_t x = 0; x < width; ++x) {
            // The mask keeps the 24 colour bits of the palette entry.
            const uint32_t c = pal[s[x]] & 0xFFFFFF;
            diff |= d[x] != c;
            d[x] = c;
        }
    }
    return diff;
}

// ---- The job -----------------------------------------------------------------------------------

namespace {

using Ctap = Ccdgmp4::Ctap;

// Area scaling of the picture by a factor above 1: each output pixel lies on one source pixel or
// straddles two; w is the first one's share in 1/256.
std::vector<Ctap> taps(int32_t out, int32_t in) {
    // For example, out 3 and in 2 give: pixel 0 on source 0 (w 256); pixel 1 straddling sources 0
    // and 1 (w 128); pixel 2 on source 1.
    std::vector<Ctap> t(static_cast<size_t>(out), Ctap{});
    for (int32_t i = 0; i < out; ++i) {
        const double lo = double(i) * in / out, hi = double(i + 1) * in / out;
        Ctap& p = t[size_t(i)];
        p.a = std::min(in - 1, int32_t(lo));
        // b is clamped to the last source pixel; w is 256 when the output pixel lies wholly on a.
        p.b = std::min(in - 1, p.a + 1);
        p.w = hi <= p.a + 1 ? 256 : int32_t(std::lround(256 * (p.a + 1 - lo) / (hi - lo)));
    }
    return t;
}

inline uint32_t mix(uint32_t p, uint32_t q, int32_t w) {
    if (w >= 256 || p == q) return p;
    // Red and blue are weighted in one multiply: each product stays below 2^16 times its field, so
    // the two fields never overlap. The top byte is dropped.
    const uint32_t rb = ((p & 0xFF00FF) * uint32_t(w) + (q & 0xFF00FF) * uint32_t(256 - w)) >> 8 & 0xFF00FF;
    const uint32_t g = ((p & 0x00FF00) * uint32_t(w) + (q & 0x00FF00) * uint32_t(256 - w)) >> 8 & 0x00FF00;
    return rb | g;
}

}  // namespace

Ccdgmp4::Ccdgmp4(const Csong& song, std::string out, Ccdgmp4opts opts) : song(song), out(std::move(out)), opts(std::move(opts)) {}

Ccdgmp4::~Ccdgmp4() = default;

bool Ccdgmp4::fail(const std::string& why) {
    err = why;
    wr.discard();
    pics.reset();
    dec.reset();
    canvas.reset();
    return false;
}

bool Ccdgmp4::start() {
    err.clear();
    if (song.cdg.empty()) return fail(song.path + ": no CD+G graphics to make a video of");
    if (song.audio.empty()) return fail(song.path + ": no sound to go with the graphics");
    // The output may not replace the song or its sound.
    if (plat::samefile(out, song.path) || plat::samefile(out, song.audio)) return fail(out + ": the output is one of the input files");
    pics = std::make_unique<Ccdgpics>();
    if (!pics->open(song.cdg)) return fail(song.path + ": " + pics->error());
    dec = std::make_unique<Caudiodec>();
    if (!dec->open(song.audio, song.start, song.end)) return fail(dec->error());
    // tot may be 0 when the sound's length is unknown; run's progress allows for that.
    tot = dec->expected();
    audioend = false;
    nchanges = 0;

    // Any height other than 1080 gives 720.
    const int32_t h = opts.height == 1080 ? 1080 : 720, w = hdwidth(h);
    canvas = std::make_unique<Ccanvas>(w, h);
    prev.assign(size_t(Ccdgpics::width) * Ccdgpics::height, 0);
    Cmp4fmt fmt;
    fmt.width = w;
    fmt.height = h;
    fmt.fpsnum = opts.fpsnum;
    fmt.fpsden = opts.fpsden;
    fmt.preset = opts.preset;
    fmt.crf = opts.crf;
    fmt.sparse = true;
    if (!wr.open(out, fmt)) return fail(wr.error());
    stopcode = stopnone;
    return true;
}

// Puts the rows of the picture that changed into the frame: the picture as tall as the frame,
// centred, the sides in the border colour. False when no row changed.
bool Ccdgmp4::draw() {
    constexpr int32_t sw = Ccdgpics::width, sh = Ccdgpics::height;
    const std::vector<uint32_t>& p = pics->picture();
    const int32_t w = canvas->width(), h = canvas->height();
    // The picture is scaled to the frame's height at its own aspect, rounded down to even, and
    // capped at the frame's width; ox centres it.
    const int32_t pw = std::min(w, int32_t(std::lround(double(sw) * h / sh)) & ~1), ox = (w - pw) / 2;
    // The taps are rebuilt only when a size changes.
    if (int32_t(xt.size()) != pw) xt = taps(pw, sw);
    if (int32_t(yt.size()) != h) yt = taps(h, sh);

    // The first picture, or a new border colour, redraws all; otherwise the rows that changed.
    int32_t lo = sh, hi = -1;
    // The border colour is taken from the picture's first pixel.
    const bool all = nchanges == 0 || p[0] != prev[0];
    for (int32_t y = 0; y < sh; ++y)
        if (all || !std::equal(p.begin() + y * sw, p.begin() + (y + 1) * sw, prev.begin() + y * sw)) {
            lo = std::min(lo, y);
            hi = y;
        }
    if (hi < 0) return false;
    ++nchanges;
    int32_t top = h, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
        const Ctap& ty = yt[size_t(y)];
        // An output row is redrawn when its first source row, or its second when that row has a
        // share, lies in lo..hi.
        if (!(ty.a >= lo && ty.a <= hi) && !(ty.w < 256 && ty.b >= lo && ty.b <= hi)) continue;
        top = std::min(top, y);
        bottom = y + 1;
        uint32_t* row = const_cast<uint32_t*>(canvas->row(y));
        if (all) {
            // The sides are painted only on a full redraw.
            std::fill(row, row + ox, p[0]);
            std::fill(row + ox + pw, row + w, p[0]);
        }
        const uint32_t* ra = &p[size_t(ty.a) * sw];
        const uint32_t* rb = &p[size_t(ty.b) * sw];
        for (int32_t x = 0; x < pw; ++x) {
            const Ctap& tx = xt[size_t(x)];
            const uint32_t up = mix(ra[tx.a], ra[tx.b], tx.w), down = mix(rb[tx.a], rb[tx.b], tx.w);
            // Each source row is mixed across first, then the two rows are mixed down.
            row[ox + x] = mix(up, down, ty.w);
        }
    }
    // Kept for the next comparison.
    prev = p;
    if (bottom > top) wr.setrows(*canvas, top, bottom);
    return true;
}

// Sound up to video time upto (µs), read a block at a time; notes the sound's end.
bool Ccdgmp4::feedaudio(double upto) {
    // The target is a sample count, rounded up; the small epsilon keeps an exact boundary from
    // rounding one sample further.
    const int64_t want = static_cast<int64_t>(std::ceil(upto * decrate / 1e6 - 1e-6));
    while (!audioend && wr.samples() < want) {
        // At most 4096 frames per read; buf holds two samples per frame.
        const int64_t n = std::min<int64_t>(want - wr.samples(), 4096);
        buf.resize(size_t(n) * 2);
        const int64_t got = dec->read(buf.data(), n);
        // A short read marks the sound's end and stops feeding.
        if (got < n) audioend = true;
        if (dec->failed()) return false;
        if (got > 0 && !wr.wraudio(buf.data(), uint32_t(got))) return false;
    }
    return true;
}

bool Ccdgmp4::run(Cworklis* listener) {
    if (!wr.isopen() || !pics || !dec) return false;
    Cworkroute route(listener);
    const double usframe = wr.usperframe();
    bool ok = true;
    bool stopped = false;
    for (int64_t k = 0; ok; ++k) {
        const double vt = double(k) * usframe;
        // The sound decides the length: frames until it has ended and been shown.
        if (audioend && vt >= double(wr.samples()) * 1e6 / decrate) break;
        // A CD+G picture changes a few times a second at most: only a new one is encoded.
        const bool changed = pics->at(vt + song.start) && draw();
        // Sound is fed through the end of this frame.
        ok = (changed ? wr.wrframe() : wr.hold()) && feedaudio(double(k + 1) * usframe);
        if (listener) {
            // Without a length in the sound's header the bar cannot tell how far it is.
            const double t = double(k + 1) * usframe;
            // all grows with t when the expected length is too short; an unknown length shows 0%.
            const double all = tot > 0 ? std::max(tot, t) : 0;
            listener->progress({all > 0 ? int(std::min(100.0, t * 100 / all)) : 0, t, all, avitimetext(t, all)});
        }
        // Stop is checked once per frame.
        if (stopcode.load(std::memory_order_relaxed) != stopnone) {
            stopped = true;
            break;
        }
    }
    // A file that gave no samples at all is an error, and its output is discarded.
    if (ok && wr.samples() == 0) {
        ok = false;
        err = song.audio + ": no sound in this file";
        wr.discard();
    } else if (!ok) {
        err = dec->failed() ? dec->error() : wr.error();
        wr.discard();
    } else if (!wr.close(stopped)) {
        ok = false;
        err = wr.error();
    }
    if (ok && !stopped && listener) {
        // The header's length is a guess: the bar ends full.
        const double t = double(wr.frames()) * usframe;
        listener->progress({100, t, t, avitimetext(t, t)});
    }
    // Released in every case, so a second run without start returns false at its first check.
    pics.reset();
    dec.reset();
    canvas.reset();
    if (listener) listener->done({ok, stopped, {}});
    return ok;
}
