/*
 * Decodes any sound file FFmpeg can read into interleaved 16-bit stereo at decrate, streamed
 * through Caudiodec or written whole as a WAVE file, and reads a file's length and tags.
 * Caudiodec::open checks the path, opens the container with the file protocol alone and sets up a
 * decoder for the best audio stream; read then pulls frames through decodemore, which feeds
 * packets to the decoder, converts each decoded frame with swresample and keeps only what lies
 * between from and to in a fifo. All FFmpeg state lives in Cav, which is dropped on close or on
 * any failure, after which eof is set and read gives nothing. decodeaudio writes a placeholder
 * header, streams blocks into a temporary file, then rewrites the header with the real size before
 * committing the file.
 */
#include "song/audiodec.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "platform/fileio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

// Turns an FFmpeg error code into its message for the one-line errors below.
std::string averror(int e) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(e, buf, sizeof buf);
    return buf;
}

// A broken frame here and there is skipped as players skip it; a file that is mostly broken is not sound.
constexpr int maxbadpackets = 1000;

// Opens path's container with FFmpeg's file protocol only: a name is never a URL or a playlist of them.
int openinput(AVFormatContext** fc, const std::string& path) {
    // Damaged frames are reported per frame at the error level; the caller says what matters in one line.
    av_log_set_level(AV_LOG_FATAL);
    AVDictionary* opts = nullptr;
    // With only the file protocol allowed and "file:" put in front, a path that looks like a URL
    // or another protocol's name is looked up as a local file name.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    int e = avformat_open_input(fc, ("file:" + path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    return e;
}

// Checks that path is a regular file we may read (a FIFO would block FFmpeg for ever).
// The length the header gives, in µs (0 when none). An MP3's encoder delay is counted in it but
// left out when decoding.
double headerlen(const AVFormatContext* fc, const AVStream* st) {
    // fc->duration is in AV_TIME_BASE units, which are microseconds; a missing or unset length
    // gives 0.
    if (fc->duration <= 0 || fc->duration == AV_NOPTS_VALUE) return 0;
    double d = double(fc->duration);
    // The MP3 stream's start time is converted from its time base to µs and taken off; e.g.
    // start_time 25 in a 1/1000 base takes off 25 000 µs.
    if (st->codecpar->codec_id == AV_CODEC_ID_MP3 && st->start_time > 0 && st->start_time != AV_NOPTS_VALUE)
        d -= double(st->start_time) * st->time_base.num / st->time_base.den * 1e6;
    // Clamped so that a start time longer than the header's length never gives a negative length.
    return std::max(d, 0.0);
}

// Only a check: the descriptor is closed at once, and FFmpeg opens the file again by name
// afterwards.
bool readable(const std::string& path, std::string& err) {
    int fd = plat::openregular(path);
    if (fd < 0) {
        // EINVAL from openregular is reported as not a file; any other errno as an I/O error on
        // the path.
        err = errno == EINVAL ? path + ": not a file" : plat::ioerror(path, errno);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

// Everything FFmpeg allocates for one open file; Caudiodec holds it in av, so resetting av frees
// all of it.
struct Caudiodec::Cav {
    AVFormatContext* fc = nullptr;
    AVCodecContext* dc = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frm = nullptr;
    int stream = -1;
    // What swr was made for.
    int infmt = -1, inrate = 0;
    // The layout swr was made for, owned here: uninitialised before each replacement and in the
    // destructor.
    AVChannelLayout inlayout{};
    // 1 or 2, the channels in conv; the fifo itself is always stereo.
    int outch = 2;
    // draining: the container is exhausted and the decoder has been sent the null packet that asks
    // for its last frames.
    bool draining = false, flushed = false;
    // Frames and packets the decoder refused; past maxbadpackets the whole file is given up.
    int bad = 0;
    std::vector<int16_t> conv;  // swr's output
    std::vector<int16_t> fifo;  // stereo frames decoded and not yet given
    // Counts int16 values, two per stereo frame, not frames.
    size_t fifopos = 0;         // values of fifo already given

    // fc is closed only when it was opened; the other objects are freed through their own free
    // functions.
    ~Cav() {
        swr_free(&swr);
        av_channel_layout_uninit(&inlayout);
        av_frame_free(&frm);
        av_packet_free(&pkt);
        avcodec_free_context(&dc);
        if (fc) avformat_close_input(&fc);
    }
};

Caudiodec::Caudiodec() = default;
Caudiodec::~Caudiodec() = default;

// Frees the decoder; eof makes any later read return nothing.
void Caudiodec::close() {
    av.reset();
    eof = true;
}

// Puts the path in front of why, adds FFmpeg's message when averr is nonzero, frees the state and
// marks the end, returning false so callers can write return fail(...).
bool Caudiodec::fail(const std::string& why, int averr) {
    err = path + ": " + why;
    if (averr) err += " (" + averror(averr) + ")";
    av.reset();
    eof = true;
    return false;
}

// Output length in µs: to - from when an end is set, else the header's length less from, and 0
// when neither is known; e.g. len 180 s with from 30 s gives 150 s.
double Caudiodec::expected() const {
    if (to > 0) return std::max(0.0, to - from);
    return len > 0 ? std::max(0.0, len - from) : 0;
}

// May be called again on the same object: everything from a previous file is dropped first.
bool Caudiodec::open(const std::string& p, double f, double t) {
    av.reset();
    path = p;
    err.clear();
    what.clear();
    len = 0;
    from = std::max(0.0, f);
    // An end before the start is raised to it, giving an empty piece; t ≤ 0 means to the end of
    // the file.
    to = t > 0 ? std::max(t, from) : 0;
    given = 0;
    eof = false;
    // skip counts output frames at decrate to drop before any is given, and left those to give, -1
    // for no limit; both are counted after resampling, whatever the file's own rate.
    skip = std::llround(from * decrate / 1e6);
    // E.g. from 1 s and to 3 s give skip = decrate and left = 2 × decrate frames.
    left = to > 0 ? std::llround(to * decrate / 1e6) - skip : -1;
    // Checked before FFmpeg sees the path, so anything that is not a regular file fails here.
    if (!readable(path, err)) return false;

    av = std::make_unique<Cav>();
    int e = openinput(&av->fc, path);
    if (e < 0) return fail("not a sound file that can be read");
    if ((e = avformat_find_stream_info(av->fc, nullptr)) < 0) return fail("not a sound file that can be read", e);
    const AVCodec* codec = nullptr;
    // AVERROR_DECODER_NOT_FOUND means there is sound but this build cannot decode it, told apart
    // from a file with no sound at all.
    av->stream = av_find_best_stream(av->fc, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (av->stream == AVERROR_DECODER_NOT_FOUND) return fail("no decoder for its sound in this FFmpeg build");
    if (av->stream < 0 || !codec) return fail("no sound in this file");
    // Other streams (cover art, video) are discarded by the demuxer; decodemore still checks each
    // packet's stream.
    for (unsigned i = 0; i < av->fc->nb_streams; ++i)
        if (int(i) != av->stream) av->fc->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = av->fc->streams[av->stream];
    av->dc = avcodec_alloc_context3(codec);
    av->pkt = av_packet_alloc();
    av->frm = av_frame_alloc();
    if (!av->dc || !av->pkt || !av->frm) return fail("out of memory");
    if ((e = avcodec_parameters_to_context(av->dc, st->codecpar)) < 0) return fail("its sound cannot be decoded", e);
    av->dc->pkt_timebase = st->time_base;
    if ((e = avcodec_open2(av->dc, codec, nullptr)) < 0) return fail("its sound cannot be decoded", e);
    // Only the header's figure; expected() falls back on it when no end is given.
    len = headerlen(av->fc, st);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s, %d Hz, %d channel%s", codec->name, st->codecpar->sample_rate,
                  st->codecpar->ch_layout.nb_channels, st->codecpar->ch_layout.nb_channels == 1 ? "" : "s");
    what = buf;
    return true;
}

// Decodes until some frames are in the fifo or the sound has ended; false at the end.
bool Caudiodec::decodemore() {
    // Loops until the fifo has frames to give; each pass takes a decoded frame, ends, or feeds one
    // packet, in FFmpeg's receive-then-send order.
    Cav& a = *av;
    // Appends got frames of conv to the fifo, first eating what is left of skip, then stopping at
    // left; e.g. skip 300 and got 1 024 leave skip 0 and append 724 frames starting at conv frame
    // 300.
    auto putout = [&](int got) {
        // Frames before from are dropped, frames after to never given.
        int64_t off = std::min<int64_t>(skip, got);
        skip -= off;
        int64_t n = got - off;
        if (left >= 0) n = std::min(n, left);
        if (n <= 0) return;
        const size_t at = a.fifo.size();
        a.fifo.resize(at + size_t(n) * 2);
        int16_t* d = a.fifo.data() + at;
        const int16_t* s = a.conv.data() + off * a.outch;
        if (a.outch == 1) {
            // Each mono sample is copied to both sides of its stereo frame.
            for (int64_t i = 0; i < n; ++i) d[2 * i] = d[2 * i + 1] = s[i];
        } else {
            // Stereo frames are 4 bytes, two int16 values each.
            std::memcpy(d, s, size_t(n) * 4);
        }
        if (left >= 0) left -= n;
    };
    // What swr still holds (its filter's tail) before it is made again or at the end.
    auto flushswr = [&]() {
        // Drains swr in passes of 4 096 frames until it gives nothing, then frees it so the next
        // frame makes a new one.
        if (!a.swr) return;
        for (;;) {
            a.conv.resize(size_t(4096) * a.outch);
            uint8_t* o = reinterpret_cast<uint8_t*>(a.conv.data());
            int got = swr_convert(a.swr, &o, 4096, nullptr, 0);
            if (got <= 0) break;
            putout(got);
        }
        swr_free(&a.swr);
    };

    // read clears the fifo and fifopos before calling, so this loops until new frames arrive.
    while (a.fifo.size() == a.fifopos) {
        // Once the piece asked for is given whole, decoding stops without reading the rest of the
        // file.
        if (left == 0) return false;
        int e = avcodec_receive_frame(a.dc, a.frm);
        if (e == 0) {
            AVFrame* f = a.frm;
            const int nch = f->ch_layout.nb_channels;
            // Frames with no samples, no rate or an implausible channel count are dropped rather
            // than handed to swr.
            if (f->nb_samples <= 0 || f->sample_rate <= 0 || nch <= 0 || nch > 64) {
                av_frame_unref(f);
                continue;
            }
            // swr is made on the first frame and remade when format, rate or layout change, after
            // draining the old one so its buffered tail comes out first.
            if (!a.swr || f->format != a.infmt || f->sample_rate != a.inrate ||
                av_channel_layout_compare(&f->ch_layout, &a.inlayout) != 0) {
                // A new stream of another format in the same file (chained Ogg, a broken MP3).
                flushswr();
                av_channel_layout_uninit(&a.inlayout);
                // An unspecified channel order is replaced by the default layout for that count,
                // so swr has a layout to convert from.
                if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&a.inlayout, nch);
                else if (av_channel_layout_copy(&a.inlayout, &f->ch_layout) < 0) return fail("out of memory");
                a.infmt = f->format;
                a.inrate = f->sample_rate;
                // Mono is put on both sides at its own level, not the -3 dB of a centre channel.
                a.outch = nch == 1 ? 1 : 2;
                // The output is the default layout for 1 or 2 channels, in interleaved 16-bit at
                // decrate.
                AVChannelLayout out;
                av_channel_layout_default(&out, a.outch);
                if ((e = swr_alloc_set_opts2(&a.swr, &out, AV_SAMPLE_FMT_S16, decrate, &a.inlayout,
                                             AVSampleFormat(a.infmt), a.inrate, 0, nullptr)) < 0 ||
                    (e = swr_init(a.swr)) < 0)
                    return fail("its sound cannot be converted", e);
            }
            // room is swr's bound on output frames for this input; one frame more of space is
            // given.
            const int room = swr_get_out_samples(a.swr, f->nb_samples);
            if (room < 0) return fail("its sound cannot be converted", room);
            a.conv.resize(size_t(room + 1) * a.outch);
            uint8_t* o = reinterpret_cast<uint8_t*>(a.conv.data());
            // extended_data holds every plane of a planar format, or the single buffer of a packed
            // one.
            int got = swr_convert(a.swr, &o, room + 1, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
            av_frame_unref(f);
            if (got < 0) return fail("its sound cannot be converted", got);
            putout(got);
            continue;
        }
        // The decoder's end after draining: swr's tail is flushed and whatever is in the fifo is
        // still given.
        if (e == AVERROR_EOF) {
            flushswr();
            eof = true;
            return a.fifo.size() > a.fifopos;
        }
        // Any other decode error counts as a bad frame and decoding goes on; only past
        // maxbadpackets does it fail.
        if (e != AVERROR(EAGAIN)) {
            if (++a.bad > maxbadpackets) return fail("its sound is damaged beyond use", e);
            continue;
        }
        // EAGAIN after the null packet means the decoder has nothing left.
        if (a.draining) {
            // A decoder that wants input after the flush has nothing more to give.
            flushswr();
            eof = true;
            return a.fifo.size() > a.fifopos;
        }
        // EAGAIN before draining: the decoder needs another packet.
        e = av_read_frame(a.fc, a.pkt);
        if (e < 0) {
            // The container's end, or an error its I/O context does not record, starts draining;
            // an error recorded in pb fails the file.
            if (e != AVERROR_EOF && a.fc->pb && a.fc->pb->error < 0 && a.fc->pb->error != AVERROR_EOF)
                return fail("cannot be read", a.fc->pb->error);
            a.draining = true;
            // The null packet asks the decoder for its buffered frames; its result is left to the
            // next receive to tell.
            avcodec_send_packet(a.dc, nullptr);
            continue;
        }
        // Packets of other streams are dropped; a packet the decoder rejects is skipped and
        // counted.
        if (a.pkt->stream_index == a.stream) {
            e = avcodec_send_packet(a.dc, a.pkt);
            if (e < 0 && e != AVERROR(EAGAIN) && ++a.bad > maxbadpackets) {
                av_packet_unref(a.pkt);
                return fail("its sound is damaged beyond use", e);
            }
        }
        av_packet_unref(a.pkt);
    }
    return true;
}

// Gives up to n stereo frames into buf (room for 2 n values) and returns how many; fewer than n
// only at the end or after a failure, and 0 once closed.
int64_t Caudiodec::read(int16_t* buf, int64_t n) {
    int64_t done = 0;
    while (done < n && av) {
        // A fully given fifo is cleared before decoding more, so fifopos always indexes inside it.
        if (av->fifopos == av->fifo.size()) {
            av->fifo.clear();
            av->fifopos = 0;
            if (eof || !decodemore()) break;
        }
        // have is in frames: the values left, halved.
        const int64_t have = int64_t(av->fifo.size() - av->fifopos) / 2;
        const int64_t k = std::min(have, n - done);
        std::memcpy(buf + 2 * done, av->fifo.data() + av->fifopos, size_t(k) * 4);
        av->fifopos += size_t(k) * 2;
        done += k;
    }
    // given is the running count of frames handed out since open.
    given += done;
    return done;
}

// Returns the length in µs, or -1 with err set; no sound is decoded.
double audiolen(const std::string& path, std::string& err) {
    if (!readable(path, err)) return -1;
    AVFormatContext* fc = nullptr;
    if (openinput(&fc, path) < 0) {
        err = path + ": not a sound file that can be read";
        return -1;
    }
    double d = -1;
    int s = -1;
    // If stream info cannot be read, s stays -1 and the file is taken to have no sound.
    if (avformat_find_stream_info(fc, nullptr) >= 0) s = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s < 0) {
        err = path + ": no sound in this file";
    } else if (headerlen(fc, fc->streams[s]) > 0 && fc->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        d = headerlen(fc, fc->streams[s]);
    } else if (AVPacket* pkt = av_packet_alloc()) {
        // Only guessed from the bit rate (a variable-rate MP3 without a length tag): the packets'
        // own durations, read without decoding them.
        for (unsigned i = 0; i < fc->nb_streams; ++i)
            if (int(i) != s) fc->streams[i]->discard = AVDISCARD_ALL;
        // Durations are summed in the stream's time base and converted once; e.g. 1 000 packets of
        // 1 152 in a 1/44100 base make about 26.1 s.
        const AVRational tb = fc->streams[s]->time_base;
        int64_t sum = 0;
        // Reads every packet of the file, the slow path, taken only when the header's length is
        // missing or guessed from the bit rate.
        while (av_read_frame(fc, pkt) >= 0) {
            if (pkt->stream_index == s && pkt->duration > 0) sum += pkt->duration;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        // Without packet durations it falls back on the header's figure, guessed or not.
        if (sum > 0) d = double(sum) * tb.num / tb.den * 1e6;
        else d = headerlen(fc, fc->streams[s]);
        if (d <= 0) err = path + ": no sound whose length can be told";
    }
    avformat_close_input(&fc);
    return d;
}

// Fills t with whichever tags are present and empty strings for the rest; false only when the file
// cannot be opened.
bool audiotags(const std::string& path, Caudiotags& t) {
    t = Caudiotags();
    std::string err;
    if (!readable(path, err)) return false;
    AVFormatContext* fc = nullptr;
    if (openinput(&fc, path) < 0) return false;
    // Ogg and FLAC keep their comments on the stream, ID3 and MP4 on the file.
    auto get = [&](const char* key) {
        // The file's tags win; only when the file lacks a key are the streams searched, first
        // stream first.
        const AVDictionaryEntry* e = av_dict_get(fc->metadata, key, nullptr, 0);
        for (unsigned i = 0; !e && i < fc->nb_streams; ++i) e = av_dict_get(fc->streams[i]->metadata, key, nullptr, 0);
        // Trailing spaces and NUL bytes, left by padded fixed-width tags, are trimmed.
        std::string v = e && e->value ? e->value : "";
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
        return v;
    };
    t.title = get("title");
    t.artist = get("artist");
    t.album = get("album");
    t.year = get("date");
    t.genre = get("genre");
    // A date of the form YYYY-MM-DD is cut to its year; a bare year or any other text is kept.
    if (t.year.size() > 4 && t.year[4] == '-') t.year.resize(4);
    avformat_close_input(&fc);
    return true;
}

namespace {

// Little-endian, as RIFF requires, whatever the machine's own order.
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 44-byte header of a PCM WAVE file: 16-bit stereo at decrate, followed by databytes of
// samples.
void waveheader(unsigned char* h, uint32_t databytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 bytes of header left plus the
    // data.
    put32(h + 4, databytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    h[20] = 1, h[21] = 0;  // PCM
    h[22] = 2, h[23] = 0;  // stereo
    put32(h + 24, decrate);
    // Bytes per second at four per stereo frame; then block align 4 and 16 bits per sample.
    put32(h + 28, decrate * 4);
    h[32] = 4, h[33] = 0;
    h[34] = 16, h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, databytes);
}

}  // namespace

// Writes into a temporary file and commits it only when complete; on any failure or stop the
// temporary is unlinked and out is left untouched.
decres decodeaudio(const std::string& in, const std::string& out, const Cdecopts& o, std::string& err) {
    err.clear();
    // Refuses to write over the file being read.
    if (plat::samefile(in, out)) {
        err = out + ": the output is the input";
        return decres::failed;
    }
    if (o.to > 0 && o.to <= o.from) {
        err = in + ": the piece to decode ends before it starts";
        return decres::failed;
    }
    Caudiodec dec;
    if (!dec.open(in, o.from, o.to)) {
        err = dec.error();
        return decres::failed;
    }
    // Checked before anything is written when the length is known; the byte count in the loop
    // catches lengths the header got wrong or did not give.
    const double total = dec.expected();
    if (total > maxwaveus) {
        err = in + ": longer than a WAVE file can hold (6 hours 45 minutes)";
        return decres::failed;
    }
    std::string tmp;
    const int fd = plat::opentemp(out, tmp);
    if (fd < 0) {
        err = plat::ioerror(out, errno);
        return decres::failed;
    }
    auto drop = [&](decres r) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return r;
    };
    auto wrfail = [&]() {
        err = plat::ioerror(out, errno ? errno : EIO);
        return drop(decres::failed);
    };
    unsigned char hdr[44];
    // A header with zero sizes holds the place; the real sizes are written over it once the data
    // length is known.
    waveheader(hdr, 0);
    if (!plat::writeall(fd, hdr, sizeof hdr)) return wrfail();

    // 16 384 frames, 64 KiB, per read and write.
    constexpr int64_t block = 16384;
    std::vector<int16_t> buf(size_t(block) * 2);
    uint64_t bytes = 0;
    int64_t reported = 0;
    for (;;) {
        // The stop flag is polled once per block; stopping removes the temporary.
        if (o.stop && o.stop->load(std::memory_order_relaxed)) return drop(decres::stopped);
        const int64_t n = dec.read(buf.data(), block);
        if (n <= 0) break;
        bytes += uint64_t(n) * 4;
        // RIFF sizes are 32-bit and include 36 bytes of header, so the data may reach 4 294 967
        // 259 bytes at most.
        if (bytes > 4294967295ull - 36) {
            err = in + ": longer than a WAVE file can hold (6 hours 45 minutes)";
            return drop(decres::failed);
        }
        if constexpr (std::endian::native == std::endian::big)
            for (int64_t i = 0; i < 2 * n; ++i) buf[size_t(i)] = int16_t(__builtin_bswap16(uint16_t(buf[size_t(i)])));
        // WAVE samples are little-endian, so on a big-endian machine each value was swapped just
        // above.
        if (!plat::writeall(fd, buf.data(), size_t(n) * 4)) return wrfail();
        // Progress is reported about once per second of sound (decrate frames), in µs of output
        // against the expected total.
        if (o.progress && dec.position() - reported >= decrate) {
            reported = dec.position();
            o.progress(double(reported) * 1e6 / decrate, total);
        }
    }
    // A decoder failure also ends the loop with n 0, so it is told apart from the end here.
    if (dec.failed()) {
        err = dec.error();
        return drop(decres::failed);
    }
    // An empty result is an error rather than a WAVE file with no samples.
    if (bytes == 0) {
        err = o.from > 0 ? in + ": no sound after the start asked for" : in + ": no sound in this file";
        return drop(decres::failed);
    }
    waveheader(hdr, uint32_t(bytes));
    // pwrite puts the header at offset 0 without moving the file position.
    if (::pwrite(fd, hdr, sizeof hdr, 0) != ssize_t(sizeof hdr)) return wrfail();
    // close is checked because a delayed write error may show only there.
    if (::close(fd) != 0) {
        err = plat::ioerror(out, errno);
        ::unlink(tmp.c_str());
        return decres::failed;
    }
    if (!plat::committemp(tmp, out)) {
        err = plat::ioerror(out, errno);
        return decres::failed;
    }
    // A last report at the final position, so a listener sees the end.
    if (o.progress) o.progress(double(dec.position()) * 1e6 / decrate, total);
    return decres::ok;
}
