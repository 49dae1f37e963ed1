#include "audio/stretch.h"

#include "audio/wavfil.h"

#include <algorithm>
#include <cmath>
#include <rubberband/RubberBandStretcher.h>

namespace {
constexpr size_t chunk = 4096;   // frames handed to the stretcher at most at a time
constexpr size_t maxmarks = 64;  // enough for the two seconds the device holds
}  // namespace

using RubberBand::RubberBandStretcher;

Cstretch::Cstretch(uint32_t rate, int semitones, double speed, int64_t srcat, int64_t out)
    : srcpos(srcat), outpos(out), outat(out), in(2 * chunk), fl(chunk), fr(chunk) {
    // Real time, so that key and speed can change while it runs. The high-quality pitch path holds
    // a shifted key within a few cents also while the speed changes (the consistent one drifts by 6).
    rb = std::make_unique<RubberBandStretcher>(
        rate ? rate : 44100, 2,
        RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionPitchHighQuality |
            RubberBandStretcher::OptionChannelsTogether);
    rb->setMaxProcessSize(chunk);
    set(semitones, speed);
    // Primed with silence as the library asks, and its delay dropped, so that output frame outat is
    // file frame srcat.
    size_t pad = rb->getPreferredStartPad();
    std::fill(fl.begin(), fl.end(), 0.0f);
    std::fill(fr.begin(), fr.end(), 0.0f);
    while (pad > 0) {
        const size_t n = std::min(pad, chunk);
        const float* const ch[2] = {fl.data(), fr.data()};
        rb->process(ch, n, false);
        pad -= n;
    }
    todrop = rb->getStartDelay();
    marks.emplace_back(outpos, double(srcpos));
}

Cstretch::~Cstretch() = default;

void Cstretch::set(int semitones, double speed) {
    semis = std::clamp(semitones, -maxkey, maxkey);
    spd = std::clamp(speed, minspeed, maxspeed);
    rb->setPitchScale(std::pow(2.0, semis / 12.0));
    rb->setTimeRatio(1.0 / spd);
}

void Cstretch::feed(const Csource& src) {
    size_t need = std::clamp<size_t>(rb->getSamplesRequired(), 256, chunk);
    const uint32_t got = src(in.data(), uint32_t(need));
    for (uint32_t i = 0; i < got; ++i) {
        fl[i] = in[2 * i] * (1.0f / 32768.0f);
        fr[i] = in[2 * i + 1] * (1.0f / 32768.0f);
    }
    ended = got < need;
    const float* const ch[2] = {fl.data(), fr.data()};
    rb->process(ch, got, ended);
    srcpos += got;
}

uint32_t Cstretch::fill(const Csource& src, int16_t* out, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const int av = rb->available();
        if (av < 0) break;  // everything given out
        if (av == 0) {
            if (ended) break;
            feed(src);
            continue;
        }
        const size_t take = std::min<size_t>({size_t(av), chunk, todrop > 0 ? todrop : size_t(n - done)});
        float* const ch[2] = {fl.data(), fr.data()};
        const size_t got = rb->retrieve(ch, take);
        if (todrop > 0) {
            todrop -= std::min(todrop, got);
            continue;
        }
        for (size_t i = 0; i < got; ++i) {
            const float l = std::clamp(fl[i] * 32768.0f, -32768.0f, 32767.0f);
            const float r = std::clamp(fr[i] * 32768.0f, -32768.0f, 32767.0f);
            out[2 * (done + i)] = int16_t(std::lrint(l));
            out[2 * (done + i) + 1] = int16_t(std::lrint(r));
        }
        done += uint32_t(got);
        if (got == 0) break;
    }
    outpos += done;
    // Each frame given out stands for speed frames of the file (its start delay was dropped).
    const double at = marks.back().second + double(done) * spd;
    marks.emplace_back(outpos, at);
    if (marks.size() > maxmarks) marks.pop_front();
    return done;
}

uint32_t Cstretch::refill(Cwavfil& w) {
    const Csource src = [&w](int16_t* buf, uint32_t n) {
        const int64_t left = int64_t(w.getframes()) - w.getcursor();
        const uint32_t take = uint32_t(std::clamp<int64_t>(left, 0, n));
        if (take == 0 || !w.rddata(buf, take * 4)) return 0u;
        return take;
    };
    uint32_t queued = 0;
    while (int16_t* b = w.wofree()) {
        const uint32_t n = fill(src, b, wavbufvals / 2);
        if (n == 0 || !w.wowrite(b, n * 2)) break;
        queued += n;
    }
    return queued;
}

double Cstretch::srcframe(int64_t out) const {
    // Frames before the stretcher came in were played as written.
    if (out <= marks.front().first) return marks.front().second - double(marks.front().first - out);
    for (size_t i = 1; i < marks.size(); ++i) {
        const auto& a = marks[i - 1];
        const auto& b = marks[i];
        if (out > b.first) continue;
        if (b.first == a.first) return b.second;
        return a.second + (b.second - a.second) * double(out - a.first) / double(b.first - a.first);
    }
    return marks.back().second + double(out - marks.back().first) * spd;
}
