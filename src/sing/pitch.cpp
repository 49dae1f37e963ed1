#include "sing/pitch.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

#include "audio/wavfil.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

// A take of another rate (a phone's 48 kHz, a 22.05 kHz export) comes to the tracker's rate through
// FFmpeg's resampler, in chunks; its own delay is given out at the end.
class Cresamp {
public:
    ~Cresamp() { swr_free(&swr); }
    bool open(int from) {
        ratio = double(pitchrate) / from;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, pitchrate, &mono, AV_SAMPLE_FMT_FLT, from, 0,
                                nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        return true;
    }
    // in null flushes.
    bool convert(const float* in, int n, std::vector<float>& out) {
        const int room = int(double(n) * ratio) + 4096;
        out.resize(size_t(std::max(room, 0)));
        auto* op = reinterpret_cast<uint8_t*>(out.data());
        const auto* ip = reinterpret_cast<const uint8_t*>(in);
        const int got = swr_convert(swr, &op, room, in ? &ip : nullptr, in ? n : 0);
        if (got < 0) return false;
        out.resize(size_t(got));
        return true;
    }

private:
    SwrContext* swr = nullptr;
    double ratio = 1;
};

}  // namespace

struct Cpitchtrk::Caubio {
    aubio_pitch_t* pitch = nullptr;
    fvec_t* in = nullptr;
    fvec_t* out = nullptr;
    ~Caubio() {
        if (pitch) del_aubio_pitch(pitch);
        if (in) del_fvec(in);
        if (out) del_fvec(out);
    }
};

long Cpitchtrack::at(double t) const {
    const double k = std::floor((t - pitcht0) / pitchstep + 0.5);
    return k < 0 || k >= double(fr.size()) ? -1 : long(k);
}

Cpitchtrk::Cpitchtrk(const char* method) {
    auto a = new Caubio;
    a->pitch = new_aubio_pitch(method, pitchwin, pitchhop, pitchrate);
    a->in = new_fvec(pitchhop);
    a->out = new_fvec(1);
    if (!a->pitch || !a->in || !a->out) {
        delete a;
        return;
    }
    aubio_pitch_set_unit(a->pitch, "midi");
    aubio_pitch_set_silence(a->pitch, silencedb);
    p = a;
}

Cpitchtrk::~Cpitchtrk() { delete p; }

void Cpitchtrk::reset() {
    if (!p) return;
    // aubio keeps no way to clear its window: silence pushes the old input out.
    std::fill(p->in->data, p->in->data + pitchhop, 0.f);
    for (int i = 0; i < pitchwin / pitchhop + 1; ++i) aubio_pitch_do(p->pitch, p->in, p->out);
    fill = 0;
}

size_t Cpitchtrk::feed(const float* x, size_t n, Cpitch* out, size_t cap) {
    if (!p) return 0;
    size_t done = 0;
    while (n > 0) {
        const size_t take = std::min(n, size_t(pitchhop) - fill);
        std::copy(x, x + take, p->in->data + fill);
        fill += take;
        x += take;
        n -= take;
        if (fill < size_t(pitchhop)) break;
        fill = 0;
        aubio_pitch_do(p->pitch, p->in, p->out);
        if (done >= cap) continue;
        Cpitch f;
        f.conf = aubio_pitch_get_confidence(p->pitch);
        const float k = p->out->data[0];
        if (k >= lowkey && k <= highkey && f.conf >= minconf && std::isfinite(k)) f.key = k;
        out[done++] = f;
    }
    return done;
}

bool tracksamples(const std::vector<float>& mono, Cpitchtrack& tr) {
    Cpitchtrk t;
    if (!t.ok()) return false;
    tr.fr.assign(mono.size() / pitchhop, Cpitch());
    const size_t n = t.feed(mono.data(), tr.fr.size() * pitchhop, tr.fr.data(), tr.fr.size());
    tr.fr.resize(n);
    return true;
}

bool trackwav(const std::string& path, Cpitchtrack& tr, std::string& err, const std::function<void(double)>& progress) {
    Cwavfil w(path);
    if (!w.openrd()) {
        err = path + ": " + (w.rdproblem().empty() ? "not a WAVE file that can be read" : w.rdproblem());
        return false;
    }
    const uint32_t rate = w.getrate();
    Cresamp rs;
    const bool convert = rate != uint32_t(pitchrate);
    if (convert && (rate < 4000 || rate > 768000 || !rs.open(int(rate)))) {
        w.closerd();
        err = path + ": a take at " + std::to_string(rate) + " Hz cannot be resampled";
        return false;
    }
    Cpitchtrk t;
    if (!t.ok()) {
        w.closerd();
        err = "the pitch tracker could not be set up";
        return false;
    }
    tr.fr.clear();
    const int32_t total = w.getframes();
    tr.fr.reserve(size_t(double(std::max(total, 0)) * pitchrate / std::max<uint32_t>(rate, 1)) / pitchhop + 2);
    const int32_t chunk = int32_t(std::max<uint32_t>(rate, 1));
    std::vector<int16_t> buf(size_t(chunk) * 2);
    std::vector<float> mono(static_cast<size_t>(chunk)), at44;
    std::vector<Cpitch> out;
    auto feed = [&](const float* x, size_t n) {
        out.resize(n / pitchhop + 2);
        const size_t k = t.feed(x, n, out.data(), out.size());
        tr.fr.insert(tr.fr.end(), out.begin(), out.begin() + std::ptrdiff_t(k));
    };
    for (int32_t at = 0; at < total; at += chunk) {
        const int32_t n = std::min(chunk, total - at);
        if (!w.rddata(buf.data(), uint32_t(n) * 4)) {
            w.closerd();
            err = path + ": the take could not be read to its end";
            return false;
        }
        for (int32_t i = 0; i < n; ++i) mono[size_t(i)] = (float(buf[2 * size_t(i)]) + float(buf[2 * size_t(i) + 1])) / 65536.f;
        if (!convert) {
            feed(mono.data(), size_t(n));
        } else if (rs.convert(mono.data(), n, at44)) {
            feed(at44.data(), at44.size());
        }
        if (progress) progress(double(at + n) / double(total));
    }
    if (convert && rs.convert(nullptr, 0, at44)) feed(at44.data(), at44.size());
    w.closerd();
    return true;
}
