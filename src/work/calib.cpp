/*
 * Measures the wave devices' round trip and stores it per device pair. Cclicks builds a fixed
 * track of noise bursts; Ccalib writes it to a private temporary folder, plays it through the
 * recorder while the wave input is taken, and findclicks looks for each burst near where it was
 * put. A round counts when more than half the clicks are heard and most agree on one offset.
 * Ccalib runs rounds one after another, posting each next one to the window's thread, and keeps
 * the middle offset. loadcorr and storecorr keep the result under one section of the settings
 * file, keyed by the device names.
 */
#include "work/calib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/wavfil.h"
#include "platform/alsaenum.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/pcm.h"

namespace {

// Half a second at 44100 Hz, so 22050 frames either side.
constexpr int64_t window = 44100 / 2;  // a click is looked for this far either side of where it belongs
constexpr double heardcorr = 0.5;       // correlation of a click found
constexpr int64_t agree = 441;          // frames: clicks found further than this from the others are odd

// Normalised correlation of the left channel only (every second sample), from -1 to 1. It is 0
// when either side is silent, so a silent take never reaches heardcorr.
double corrat(const int16_t* a, const int16_t* b, int n) {
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        const double x = a[2 * i], y = b[2 * i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The key of a device pair in the settings file: what ALSA opens, so that a renumbered list keeps it.
std::string pairkey(int waveout, int wavein) {
    // The null devices of tests never take a real pair's correction.
    std::string k = std::string(plat::nullaudio() ? "null " : "") + plat::waveoutname(waveout) + " > " +
                    plat::waveinname(wavein);
    // Characters the settings file would read as a key's end or as section brackets become '_'.
    for (char& c : k)
        if (c == '=' || c == '[' || c == ']' || c == ';' || c == '\n' || c == '\r') c = '_';
    return k;
}

constexpr const char* section = "Round trip";

}  // namespace

Cclicks::Cclicks() {
    // The track runs one burst plus one second past the last click's start. With count 4 that is
    // 176400 + 1323 + 44100 = 221823 frames, silent except for the bursts.
    frames.assign(size_t(2) * (at(count - 1) + burst + first), 0);
    // A fixed seed makes every track identical, so findclicks can compare against its own frames.
    uint32_t s = 2463534242u;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < burst; ++k) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // Full scale is not needed; a fade in and out keeps it a click, not a crack.
            const double env = std::sin(M_PI * k / burst);
            // The top 16 bits, centred on zero, are scaled to 70% and shaped by the envelope. Both
            // channels get the same value.
            const auto v = int16_t(double(int32_t(s >> 16) - 32768) * 0.7 * env);
            frames[2 * size_t(at(i) + k)] = v;
            frames[2 * size_t(at(i) + k) + 1] = v;
        }
}

Ccalibres findclicks(const Cclicks& c, const std::vector<int16_t>& take) {
    Ccalibres r;
    const int64_t n = int64_t(take.size() / 2);
    std::vector<int64_t> offs;
    for (int i = 0; i < Cclicks::count; ++i) {
        const int64_t want = c.at(i);
        double best = 0;
        int64_t bestat = 0;
        // The search is clipped at the take's start, and stops where a whole burst would no longer
        // fit in the take.
        for (int64_t p = std::max<int64_t>(0, want - window); p <= want + window && p + Cclicks::burst <= n; ++p) {
            // Each click is compared only with its own burst, which is taken from the track at
            // want.
            const double k = corrat(c.frames.data() + 2 * size_t(want), take.data() + 2 * size_t(p), Cclicks::burst);
            if (k > best) {
                best = k;
                bestat = p;
            }
        }
        // The offset is positive when the take has the click late.
        if (best >= heardcorr) offs.push_back(bestat - want);
    }
    r.heard = int(offs.size());
    // More than half must be heard: with 4 clicks, 2 heard fails and 3 passes.
    if (offs.size() * 2 <= size_t(Cclicks::count)) {
        r.why = "the clicks were not heard in the wave input (" + std::to_string(offs.size()) + " of " +
                std::to_string(Cclicks::count) + "); let the input hear the output and try again";
        return r;
    }
    std::sort(offs.begin(), offs.end());
    // The middle of the sorted offsets; for an even count, the upper of the two.
    const int64_t med = offs[offs.size() / 2];
    int near = 0;
    // The median itself is always counted; 441 frames is 10 ms.
    for (int64_t o : offs) near += std::llabs(o - med) <= agree;
    // This is judged against all clicks, not just those heard: with 4 clicks, at least 3 must
    // agree.
    if (near * 2 <= Cclicks::count) {
        r.why = "the clicks came back at times that do not agree; try again in a quiet moment";
        return r;
    }
    r.ok = true;
    r.frames = med;
    return r;
}

Clatcorr loadcorr(const std::string& ini, int waveout, int wavein) {
    Clatcorr c;
    if (ini.empty()) return c;
    const std::string v = plat::getprofile(ini, section, pairkey(waveout, wavein));
    long long f = 0;
    int m = 0;
    char extra;
    // A third match (trailing text) fails the got == 2 test, as do a missing key or text that
    // cannot be read; the result then stays unmeasured.
    const int got = std::sscanf(v.c_str(), "%lld %d %c", &f, &m, &extra);
    // Half a minute either way is no latency; such a value was not written here.
    if (got == 2 && std::llabs(f) <= 44100 * 30 && std::abs(m) <= 30000) {
        c.measured = true;
        c.frames = f;
        c.manualms = m;
    }
    return c;
}

bool storecorr(const std::string& ini, int waveout, int wavein, const Clatcorr& c) {
    // The settings' folder may not be there yet (a first run).
    for (size_t at = ini.find('/', 1); at != std::string::npos; at = ini.find('/', at + 1))
        ::mkdir(ini.substr(0, at).c_str(), 0755);
    return plat::writeprofile(ini, section, pairkey(waveout, wavein),
                              std::to_string(c.frames) + " " + std::to_string(c.manualms));
}

Ccalib::Ccalib(plat::Cnotify* wnd, int wavein, int waveout)
    : wnd(wnd), self(std::make_shared<Ccalib*>(this)), rec(wnd, this) {
    rec.wavein = wavein;
    rec.waveout = waveout;
}

Ccalib::~Ccalib() {
    *self = nullptr;
    // The recorder is stopped and let go of the track before the track is freed; rmdir only
    // succeeds once both files are gone.
    rec.stop();
    rec.setwave(nullptr);
    track.reset();
    for (const std::string& p : {trackpath, takepath})
        if (!p.empty()) ::unlink(p.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
}

bool Ccalib::start() {
    if (running()) return false;
    res = Ccalibres();
    // The folder is made once and reused by later starts.
    if (folder.empty()) {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/canzio-calib.XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            res.why = "no temporary folder for the clicks";
            return false;
        }
        folder = tmpl;
    }
    trackpath = folder + "/clicks.wav";
    takepath = folder + "/take.wav";
    track = std::make_unique<Cwavfil>(trackpath);
    track->setfmt();
    if (!track->openwr()) {
        res.why = track->errtext();
        return false;
    }
    // The size is in bytes: two per sample.
    track->putraw(clicks.frames.data(), uint32_t(clicks.frames.size() * 2));
    if (!track->closewr(false, 0)) {
        res.why = track->errtext();
        return false;
    }
    // The rounds of an earlier measurement are forgotten before the first round.
    measured.clear();
    heard = 0;
    return startround();
}

bool Ccalib::startround() {
    rec.setwave(track.get());
    rec.kind = Crecorder::wave;
    // No stored correction is applied, so the offset found is what the recorder's own alignment
    // left.
    rec.compensate = true;
    rec.correction = 0;
    rec.settake(takepath);
    if (!rec.start()) {
        res.why = "the wave devices could not be opened";
        return false;
    }
    return true;
}

void Ccalib::stop() {
    if (!running()) return;
    // Clearing between makes a round already posted return without starting.
    between = false;
    rec.stop();
    res = Ccalibres();
    res.why = "stopped";
    if (done) done();
}

// The recorder's notice that it stopped; each round ends here.
void Ccalib::stopped() { finish(); }

void Ccalib::finish() {
    res = Ccalibres();
    // A loss is reported first, then an empty take, and only otherwise is the take analysed.
    if (!rec.lostwhat().empty()) {
        res.why = rec.lostwhat();
    } else if (rec.failed() || rec.empty()) {
        res.why = "nothing was recorded";
    } else {
        Cwavfil t(takepath);
        std::vector<int16_t> v;
        {
            // Boxes raised while the take is read are answered ok without showing; the previous
            // handler is restored afterwards.
            auto keep = plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
            if (t.openrd()) {
                v.resize(size_t(t.getframes()) * 2);
                t.rddata(v.data(), uint32_t(v.size() * 2));
                t.closerd();
            }
            plat::setmsghandler(keep);
        }
        res = findclicks(clicks, v);
    }
    ::unlink(takepath.c_str());
    if (res.ok) {
        measured.push_back(res.frames);
        heard += res.heard;
        // The next round is posted rather than started here, because this runs inside the
        // recorder's own stop notice.
        if (measured.size() < size_t(rounds)) {
            // The next round once the recorder has finished with this one.
            std::weak_ptr<Ccalib*> w = self;
            between = true;
            wnd->post([w] {
                auto s = w.lock();
                // Returns when the measurement was destroyed, or was stopped while waiting.
                if (!s || !*s || !(*s)->between) return;
                Ccalib& c = **s;
                c.between = false;
                if (!c.startround()) {
                    // startround has already put why into res.
                    c.res.ok = false;
                    if (c.done) c.done();
                }
            });
            return;
        }
        std::sort(measured.begin(), measured.end());
        // With three rounds, for example 210, 215 and 600, the result is 215. heard totals the
        // clicks over all rounds.
        res.frames = measured[measured.size() / 2];
        res.heard = heard;
    }
    // A failed round also ends the measurement, with that round's why.
    if (done) done();
}
