// RU3Zevor: WAVE to MP3 and MP3 back to WAVE.
//
//   RU3Zevor [-b KBITS] [-m KEY=VALUE]... IN.wav OUT.mp3
//                                          MP3, 192 kbit/s stereo unless -b says otherwise; -m sets a
//                                          tag (title, artist, album, date, genre)
//   RU3Zevor --decode IN.mp3 OUT.wav       44 100 Hz 16-bit stereo WAVE, resampled when needed
//
// Progress on standard output: "37%|00:12 / 00:33|" while encoding, "Frame# 150/600" while decoding.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "enccommon.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int outrate = 44100;
// Inputs outside this range are refused in Csource::open().
constexpr int minrate = 1000, maxrate = 768000;  // input rates the resampler is asked to handle
constexpr int defkbits = 192;

void usage() {
    std::fprintf(stderr,
                 "usage: RU3Zevor [-b KBITS] [-m KEY=VALUE]... IN.wav OUT.mp3\n"
                 "       RU3Zevor --decode IN.mp3 OUT.wav\n"
                 "Encodes audio as a 44 100 Hz stereo MP3 (192 kbit/s by default), or decodes it into a\n"
                 "44 100 Hz 16-bit stereo WAVE file. -m writes a tag (title, artist, album, date, genre);\n"
                 "without a title the input's tags, else the output's name (\"Artist - Title\"), give one.\n");
}

// The input side both directions share: the first audio stream, decoded and resampled to 44 100 Hz
// stereo in the sample format the consumer asks for.
class Csource {
public:
    // Each free call accepts a member that is still null, so a partly opened source is released
    // without checks.
    ~Csource() {
        av_packet_free(&pkt);
        av_frame_free(&frm);
        swr_free(&swr);
        avcodec_free_context(&dec);
        avformat_close_input(&ic);
    }
    void open(const std::string& path, AVSampleFormat fmt) {
        name = path;
        outfmt = fmt;
        ic = enc::openinput(path);
        si = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (si < 0) enc::fail("cannot read '%s': it holds no audio", path.c_str());
        const AVCodecParameters* par = ic->streams[si]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) enc::fail("cannot read '%s': no decoder for %s", path.c_str(), avcodec_get_name(par->codec_id));
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, par) < 0) enc::fail("out of memory");
        // The decoder needs the stream's time base to interpret packet timestamps.
        dec->pkt_timebase = ic->streams[si]->time_base;
        int r = avcodec_open2(dec, codec, nullptr);
        if (r < 0) enc::fail("cannot read '%s': %s", path.c_str(), enc::averr(r).c_str());
        if (dec->sample_rate <= 0) enc::fail("cannot read '%s': no sample rate", path.c_str());
        // Converting a few hertz to 44 100 Hz would take hours and gigabytes: refuse it at once.
        if (dec->sample_rate < minrate || dec->sample_rate > maxrate)
            enc::fail("cannot read '%s': a sample rate of %d Hz is not supported (%d to %d Hz)", path.c_str(),
                      dec->sample_rate, minrate, maxrate);
        // Allocated only after every check passed; run() relies on them being set.
        pkt = av_packet_alloc();
        frm = av_frame_alloc();
    }
    const AVDictionary* metadata() const { return ic ? ic->metadata : nullptr; }
    double duration() const {
        const AVStream* st = ic->streams[si];
        // Example: a duration of 1411200 in a 1/44100 time base gives 32 seconds; 0 means unknown
        // and turns off the percentage in encodemp3().
        if (st->duration > 0) return static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (ic->duration > 0) return static_cast<double>(ic->duration) / AV_TIME_BASE;
        return 0;
    }
    // Number of packets (MP3 frames) in the stream, by a quick walk over the file.
    int64_t countpackets() {
        // Opens the file a second time, so the read position of ic, which run() uses, is
        // untouched; a failed open gives 0, which hides the count in decodemp3().
        int64_t n = 0;
        AVFormatContext* c = nullptr;
        if (avformat_open_input(&c, name.c_str(), nullptr, nullptr) < 0) return 0;
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(c, p) >= 0) {
            if (p->stream_index == si) ++n;
            av_packet_unref(p);
        }
        av_packet_free(&p);
        avformat_close_input(&c);
        return n;
    }
    // Calls sink(data, frames) with interleaved (or planar, per outfmt) stereo 44 100 Hz samples;
    // tick() after every packet of the stream. Returns at the end of the input.
    template <class Sink, class Tick>
    void run(Sink sink, Tick tick) {
        int r;
        while ((r = av_read_frame(ic, pkt)) >= 0) {
            if (pkt->stream_index == si) {
                feed(pkt, sink);
                tick();
            }
            av_packet_unref(pkt);
        }
        // AVERROR_EOF is the only normal end of reading; then a null packet flushes the decoder.
        if (r != AVERROR_EOF) enc::fail("cannot read '%s': %s", name.c_str(), enc::averr(r).c_str());
        feed(nullptr, sink);
        // swr is still null when no frame was ever decoded; otherwise null input drains the
        // samples it holds back for filtering.
        if (swr) {
            // What the resampler still holds.
            for (;;) {
                int got = convert(nullptr, 0);
                if (got <= 0) break;
                sink(outptrs, got);
            }
        }
    }
    // Counted before resampling; decodemp3() uses it to refuse inputs that yield no audio.
    int64_t decoded = 0;  // samples at the input rate

private:
    template <class Sink>
    void feed(const AVPacket* p, Sink& sink) {
        int r = avcodec_send_packet(dec, p);
        // AVERROR_INVALIDDATA is tolerated on both send and receive, so a damaged packet is
        // skipped rather than ending the run.
        if (r < 0 && r != AVERROR_EOF && r != AVERROR_INVALIDDATA)
            enc::fail("cannot read '%s': %s", name.c_str(), enc::averr(r).c_str());
        while ((r = avcodec_receive_frame(dec, frm)) >= 0) {
            decoded += frm->nb_samples;
            // Built lazily from the first decoded frame, so the conversion uses the format, layout
            // and rate the decoder actually produces.
            if (!swr) makeswr(frm);
            int got = convert(const_cast<const uint8_t**>(frm->extended_data), frm->nb_samples);
            if (got > 0) sink(outptrs, got);
            av_frame_unref(frm);
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && r != AVERROR_INVALIDDATA)
            enc::fail("cannot read '%s': %s", name.c_str(), enc::averr(r).c_str());
    }
    void makeswr(const AVFrame* f) {
        AVChannelLayout inl = enc::layoutof(f->ch_layout);
        AVChannelLayout outl;
        av_channel_layout_default(&outl, 2);
        int r = swr_alloc_set_opts2(&swr, &outl, outfmt, outrate, &inl, static_cast<AVSampleFormat>(f->format),
                                    f->sample_rate, 0, nullptr);
        // Released at once because layoutof() may allocate for the layout it returns.
        av_channel_layout_uninit(&inl);
        if (r < 0 || swr_init(swr) < 0) enc::fail("cannot read '%s': unsupported audio format", name.c_str());
    }
    int convert(const uint8_t** in, int n) {
        // An upper bound on the output for n input samples plus what the resampler buffers; 0
        // (nothing to give) returns early.
        int cap = swr_get_out_samples(swr, n);
        if (cap <= 0) return 0;
        bool planar = av_sample_fmt_is_planar(outfmt);
        size_t bps = static_cast<size_t>(av_get_bytes_per_sample(outfmt));
        // Interleaved output uses one buffer for both channels; planar output uses one per
        // channel. With a cap of 1200, S16 needs 4800 bytes and S16P needs 2 × 2400.
        size_t per = static_cast<size_t>(cap) * bps * (planar ? 1 : 2);
        buf[0].resize(per);
        buf[1].resize(planar ? per : 0);
        outptrs[0] = buf[0].data();
        outptrs[1] = planar ? buf[1].data() : nullptr;
        // outptrs point into buf, whose storage the next resize may move, so a sink must use the
        // data before the next call.
        int got = swr_convert(swr, outptrs, cap, in, n);
        if (got < 0) enc::fail("cannot read '%s': %s", name.c_str(), enc::averr(got).c_str());
        return got;
    }

    std::string name;
    AVSampleFormat outfmt = AV_SAMPLE_FMT_S16;
    AVFormatContext* ic = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frm = nullptr;
    int si = -1;
    // Reused across calls, so the buffers grow only to the largest chunk converted.
    std::vector<uint8_t> buf[2];
    uint8_t* outptrs[2] = {nullptr, nullptr};
};

const AVCodec* mp3encoder() {
    // The encoder is looked up by name first; any MP3 encoder registered for the codec id is the
    // fallback.
    if (const AVCodec* c = avcodec_find_encoder_by_name("libmp3lame")) return c;
    return avcodec_find_encoder(AV_CODEC_ID_MP3);
}

AVSampleFormat pickfmt(const AVCodec* c) {
    AVSampleFormat best = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = c->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        // Planar formats win at once; for example {S32P, FLTP} gives FLTP. Otherwise the first
        // listed format is used, and S16P when no list exists.
        if (*f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_FLTP) return *f;
        if (best == AV_SAMPLE_FMT_NONE) best = *f;
    }
    return best == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_S16P : best;
}

using Ctags = std::vector<std::pair<std::string, std::string>>;

// Hosts list songs by their tags: every MP3 gets a title, from the caller, the input or its own name.
void settags(AVFormatContext* oc, const AVDictionary* inmeta, const Ctags& tags, const std::string& out) {
    for (const auto& [k, v] : tags)
        if (!v.empty()) av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);
    // A title from the caller stops here, so none of the input's tags are copied.
    if (av_dict_get(oc->metadata, "title", nullptr, 0)) return;
    for (const char* k : {"title", "artist", "album", "date", "genre"})
        if (const AVDictionaryEntry* e = av_dict_get(inmeta, k, nullptr, 0); e && e->value && *e->value)
            av_dict_set(&oc->metadata, k, e->value, AV_DICT_DONT_OVERWRITE);
    if (av_dict_get(oc->metadata, "title", nullptr, 0)) return;
    std::string stem = out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    // A dot at position 0 is kept, so a name such as ".mp3" is not emptied.
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    // "/x/Band - Song.mp3" gives the artist "Band" (unless already set) and the title "Song"; a
    // dash at the start or end of the name is not split.
    if (size_t dash = stem.find(" - "); dash != std::string::npos && dash > 0 && dash + 3 < stem.size()) {
        av_dict_set(&oc->metadata, "artist", stem.substr(0, dash).c_str(), AV_DICT_DONT_OVERWRITE);
        stem.erase(0, dash + 3);
    }
    av_dict_set(&oc->metadata, "title", stem.c_str(), 0);
}

void encodemp3(const std::string& in, const std::string& out, int kbits, const Ctags& tags) {
    const AVCodec* codec = mp3encoder();
    if (!codec) enc::fail("this FFmpeg has no MP3 encoder");
    AVSampleFormat fmt = pickfmt(codec);
    Csource src;
    src.open(in, fmt);
    double total = src.duration();

    // Called only after the input opened, so an unreadable input leaves no temporary file behind.
    std::string tmp = enc::beginoutput(out);
    AVFormatContext* oc = enc::newoutput("mp3", tmp, out);
    settags(oc, src.metadata(), tags, out);
    // ID3v2.3 and a v1 tag: what older players and zip readers of karaoke hosts understand.
    av_opt_set(oc->priv_data, "id3v2_version", "3", 0);
    av_opt_set_int(oc->priv_data, "write_id3v1", 1, 0);
    AVCodecContext* ec = avcodec_alloc_context3(codec);
    ec->sample_fmt = fmt;
    ec->sample_rate = outrate;
    av_channel_layout_default(&ec->ch_layout, 2);
    ec->bit_rate = static_cast<int64_t>(kbits) * 1000;
    // A time base of one sample makes pts a count of samples, which tick() and the final line turn
    // into seconds.
    ec->time_base = AVRational{1, outrate};
    int r = avcodec_open2(ec, codec, nullptr);
    if (r < 0) enc::fail("cannot open the MP3 encoder at %d kbit/s: %s", kbits, enc::averr(r).c_str());
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = ec->time_base;
    avcodec_parameters_from_context(st->codecpar, ec);
    enc::writeheader(oc, tmp, out);

    // The encoder takes exactly frame_size samples per frame; 1152 is the sample count of an
    // MPEG-1 Layer III frame.
    const int fs = ec->frame_size > 0 ? ec->frame_size : 1152;
    // Decoded chunks vary in size, so they collect in this FIFO, which grows on write, until a
    // whole frame can be taken.
    AVAudioFifo* fifo = av_audio_fifo_alloc(fmt, 2, fs * 4);
    AVFrame* f = av_frame_alloc();
    f->nb_samples = fs;
    f->format = fmt;
    f->sample_rate = outrate;
    av_channel_layout_default(&f->ch_layout, 2);
    if (!fifo || av_frame_get_buffer(f, 0) < 0) enc::fail("out of memory");
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;

    auto drain = [&](const AVFrame* fr) { enc::encodeframe(oc, ec, st, pkt, fr, out); };
    // The last frame may be short: the encoder takes it as it is, so the length is kept.
    auto push = [&](bool flush) {
        while (av_audio_fifo_size(fifo) >= fs || (flush && av_audio_fifo_size(fifo) > 0)) {
            // The encoder may still hold a reference to f's buffers, so a fresh buffer is made
            // before they are overwritten.
            if (av_frame_make_writable(f) < 0) enc::fail("out of memory");
            f->nb_samples = fs;
            int n = av_audio_fifo_read(fifo, reinterpret_cast<void**>(f->data), fs);
            f->nb_samples = n;
            f->pts = pts;
            pts += n;
            drain(f);
        }
    };
    int shown = -1;
    auto tick = [&] {
        if (!(total > 0)) return;
        double pos = static_cast<double>(pts) / outrate;
        // Based on the samples already handed to the encoder: 529200 samples is 12 s, and with a
        // 33 s total this prints "36%|00:12 / 00:33|". Capped at 99 until the real end.
        int pct = static_cast<int>(pos * 100 / total);
        if (pct > 99) pct = 99;
        if (pct < 0) pct = 0;
        // A line is printed only when the percentage changes, so there are at most a hundred.
        if (pct == shown) return;
        shown = pct;
        enc::progress("%d%%|%s / %s|", pct, enc::mmss(pos).c_str(), enc::mmss(total).c_str());
    };
    src.run(
        [&](uint8_t** data, int n) {
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(data), n);
            push(false);
        },
        tick);
    // The order matters: the short remainder first, then nullptr flushes the encoder, then the
    // trailer and the rename.
    push(true);
    drain(nullptr);
    enc::finishoutput(oc, out);
    double secs = static_cast<double>(pts) / outrate;
    // The measured length is shown on both sides, since the probed total may differ from it.
    enc::progress("100%%|%s / %s|", enc::mmss(secs).c_str(), enc::mmss(secs).c_str());
    av_packet_free(&pkt);
    av_frame_free(&f);
    av_audio_fifo_free(fifo);
    avcodec_free_context(&ec);
    avformat_free_context(oc);
}

// A plain 44-byte-header PCM WAVE file: what every WAVE reader takes.
class Cwavout {
public:
    explicit Cwavout(const std::string& finalname) : name(finalname) {}
    ~Cwavout() {
        if (fp) std::fclose(fp);
    }
    void open(const std::string& tmp) {
        fp = std::fopen(tmp.c_str(), "wb");
        if (!fp) enc::fail("cannot write '%s': %s", name.c_str(), std::strerror(errno));
        header(0);
    }
    void write(const int16_t* p, size_t frames) {
        // The RIFF size field holds 36 plus the data size in 32 bits, so longer output is refused
        // before anything is written.
        if (bytes + frames * 4 > 0xFFFFFFFFull - 36) enc::fail("cannot write '%s': too long for a WAVE file", name.c_str());
        // Little-endian on disk whatever the host is.
        out.resize(frames * 2);
        for (size_t i = 0; i < frames * 2; ++i) {
            uint16_t v = static_cast<uint16_t>(p[i]);
            unsigned char* b = reinterpret_cast<unsigned char*>(&out[i]);
            b[0] = static_cast<unsigned char>(v & 0xFF);
            b[1] = static_cast<unsigned char>(v >> 8);
        }
        // Each item is one stereo 16-bit frame of 4 bytes.
        if (std::fwrite(out.data(), 4, frames, fp) != frames)
            enc::fail("cannot write '%s': %s", name.c_str(), std::strerror(errno));
        bytes += frames * 4;
    }
    void close() {
        if (std::fseek(fp, 0, SEEK_SET) != 0) enc::fail("cannot write '%s': %s", name.c_str(), std::strerror(errno));
        // The header written by open() held a size of 0; it is rewritten in place with the real
        // data size.
        header(static_cast<uint32_t>(bytes));
        int r = std::fclose(fp);
        fp = nullptr;
        if (r != 0) enc::fail("cannot write '%s': %s", name.c_str(), std::strerror(errno));
    }
    uint64_t frames() const { return bytes / 4; }

private:
    void header(uint32_t data) {
        unsigned char h[44];
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        auto put16 = [&](int at, uint16_t v) {
            h[at] = static_cast<unsigned char>(v & 0xFF);
            h[at + 1] = static_cast<unsigned char>(v >> 8);
        };
        std::memcpy(h, "RIFF", 4);
        // RIFF chunk size: the 36 header bytes after this field up to the data, plus the data.
        put32(4, 36 + data);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        // fmt chunk of 16 bytes, format 1 (PCM), 2 channels.
        put32(16, 16);
        put16(20, 1);
        put16(22, 2);
        put32(24, outrate);
        // Byte rate 176400 (44100 × 4); each frame is 4 bytes of 16-bit samples.
        put32(28, outrate * 4);
        put16(32, 4);
        put16(34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(40, data);
        if (std::fwrite(h, 1, 44, fp) != 44) enc::fail("cannot write '%s': %s", name.c_str(), std::strerror(errno));
    }
    std::string name;
    FILE* fp = nullptr;
    uint64_t bytes = 0;
    std::vector<int16_t> out;
};

void decodemp3(const std::string& in, const std::string& out) {
    Csource src;
    src.open(in, AV_SAMPLE_FMT_S16);
    // Counted before the output is created; 0 turns off the progress lines.
    int64_t total = src.countpackets();
    std::string tmp = enc::beginoutput(out);
    Cwavout wav(out);
    wav.open(tmp);
    int64_t frame = 0, shown = 0;
    // For 600 packets the step is 6, giving lines at 1, 6, 12 and so on; at 200 or fewer every
    // packet gets a line.
    int64_t step = total > 200 ? total / 100 : 1;  // about a hundred lines
    auto show = [&](int64_t n) {
        shown = n;
        enc::progress("Frame# %lld/%lld", static_cast<long long>(n), static_cast<long long>(total));
    };
    src.run([&](uint8_t** data, int n) { wav.write(reinterpret_cast<const int16_t*>(data[0]), static_cast<size_t>(n)); },
            [&] {
                ++frame;
                // The last packet is left out here and shown as total only after the file has its
                // final name.
                if (total > 0 && frame < total && (frame % step == 0 || frame == 1)) show(frame);
            });
    // fail() also removes the temporary file, so nothing is written for an input without audio.
    if (src.decoded == 0) enc::fail("cannot read '%s': no audio could be decoded", in.c_str());
    wav.close();
    enc::commitoutput();
    if (total > 0 && shown != total) show(total);
    enc::say("%llu frames (%s) written to %s", static_cast<unsigned long long>(wav.frames()),
                  enc::mmss(static_cast<double>(wav.frames()) / outrate).c_str(), out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    enc::setname("RU3Zevor");
    std::vector<std::string> files;
    bool decode = false;
    int kbits = defkbits;
    Ctags tags;
    int rc = enc::readargs(argc, argv, usage, [&](int& i) {
        std::string a = argv[i];
        if (a == "--decode")
            decode = true;
        else if (a == "-b" && i + 1 < argc)
            kbits = std::atoi(argv[++i]);
        else if (a == "-m" && i + 1 < argc) {
            std::string kv = argv[++i];
            size_t eq = kv.find('=');
            // A "-m" without '=' or with an empty key is refused, which prints the usage and exits
            // with 2.
            if (eq == std::string::npos || eq == 0) return false;
            tags.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        }
        else
            return false;
        return true;
    }, files);
    if (rc >= 0) return rc;
    if (files.size() != 2 || kbits < 8 || kbits > 320) {
        usage();
        return 2;
    }
    // Keeps FFmpeg's own messages off the terminal, so only this program's lines appear.
    av_log_set_level(AV_LOG_FATAL);
    // Installed before any output file is created, so an interrupted run always removes its
    // temporary file.
    enc::installsignals();
    if (decode)
        decodemp3(files[0], files[1]);
    else
        encodemp3(files[0], files[1], kbits, tags);
    return 0;
}
