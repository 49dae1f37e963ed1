#include "work/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/stretch.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/alsaenum.h"
#include "platform/fileio.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"
#include "sing/livepitch.h"
#include "sing/take.h"
#include "export/export.h"
#include "work/guide.h"
#include "work/songply.h"
#include "work/synthport.h"

namespace recmsg {
const char* const wrerr =
    "There was an error while creating the output WAVE file\nPlease check if:\na) Your hard drive is not full\n"
    "b) You have write premission for the file\nc) The file is nor read-only";
const char* const wrerrcap = "WAVE file error";
const char* const inbusy =
    "The Wave input device is not ready. Possible causes:\n1) There is another application using the device\n"
    "2) Your computer doesn't have sound input capabilities";
const char* const inbusycap = "Wave input busy";
const char* const badwave = "The WAVE file selected appears to be corrupt\nPlease select another WAVE file and try again";
const char* const badwavecap = "Invalid Wave file";
const char* const outbusy =
    "The WAVE output device is not ready. Possible causes:\n1) There is another application using the device\n"
    "2) Your computer doesn't have sound output capabilities\n3) Your computer doesn't support full-duplex "
    "operation\n   (Playing a WAVE file while recording another)";
const char* const outbusycap = "Wave output busy";
const char* const midbusy =
    "The MIDI output device is not ready. Possible causes:\n1) There is another application using the device\n"
    "2) Your computer doesn't have MIDI output capabilities\n3) Your computer doesn't support full-duplex "
    "operation\n   (Playing a MIDI/Kar file while recording a wave)";
const char* const midbusycap = "MIDI output busy";
const char* const badtake = "The output file appears to be corrupt\nPlease check the file and try again";
const char* const takeisinput =
    "The take would replace the file being played\nPlease choose another output file and try again";
const char* const lostcap = "Sound device lost";
}  // namespace recmsg

namespace {

constexpr double rate = 44100.0;
constexpr int tailms = 1000;  // recording goes on this long after the song's last event
constexpr int samplems = 7;     // the devices' counts are compared this often
constexpr int maxsamples = 400; // about three seconds of them
constexpr int maxtries = 2000;
constexpr int watchms = 100;    // then the devices are watched this often
constexpr int inwaitms = 2000;  // the longest a song waits for the input to capture
constexpr int watchrun = 10;    // watches whose middle tells where the input is
constexpr double endgrace = 100000;  // µs: the output stops for the song's end
constexpr int playms = 300;     // the output buffer of the music heard while recording,
constexpr int periodms = 5;     // in short periods: a server may count a period more or less in it

// "DIR/take3.wav" -> "DIR/take3-partial.wav"
std::string partialname(const std::string& path) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    const size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return path.substr(0, end) + "-partial" + path.substr(end);
}

}  // namespace

// The song's loop reports on the timer's thread with its lock held: everything is posted to the
// recorder's window, where the recorder lives.
struct Crecorder::Csong : Csongply::Clis {
    Csong(Crecorder* r) : rec(r), ply(this) {}
    void onwait() override {
        post([](Crecorder& r) {
            r.position = r.sp->ply.position();
            if (r.lis) r.lis->position();
        });
    }
    void onsyll(const Cevnode* n) override {
        post([n](Crecorder& r) {
            if (r.state == recording && r.lis) r.lis->lyric(n);
        });
    }
    // The output's close note comes too, but the output only ever closes when asked (here by the
    // end of the song): the recording goes on for its last second all the same.
    void onend() override {
        post([](Crecorder& r) { r.endsong(); });
    }
    template <class F>
    void post(F fn) {
        std::weak_ptr<Crecorder*> w = rec->self;
        rec->wnd->post([w, fn] {
            if (auto s = w.lock(); s && *s) fn(**s);
        });
    }

    Crecorder* rec;
    Csongply ply;
};

void Cinmeter::feed(int peak, uint32_t now) {
    db = peak > 0 ? std::max(-90.0, 20 * std::log10(peak / 32768.0)) : -90;
    if (db >= hold || now - holdat > 1500) {
        hold = db;
        holdat = now;
    }
    if (peak >= 32767) {
        clip = true;
        clipat = now;
    } else if (clip && now - clipat > 2000) {
        clip = false;
    }
}

std::string Cinmeter::text() const {
    char b[32];
    if (hold <= -90)
        std::snprintf(b, sizeof b, "-inf dB");
    else
        std::snprintf(b, sizeof b, "%.0f dB", hold);
    return std::string(b) + (clip ? " CLIP" : "");
}

Crecorder::Crecorder(plat::Cnotify* w, Creclis* l)
    : wnd(w), lis(l), self(std::make_shared<Crecorder*>(this)), sp(std::make_unique<Csong>(this)) {}

Crecorder::~Crecorder() {
    stop();
    monitor(false);
    *self = nullptr;
}

void Crecorder::setsong(Cmidfil* s) {
    mid = s;
    if (s)
        songdur = sp->ply.load(*s);
    else {
        sp->ply.clear();
        songdur = 0;
    }
}

bool Crecorder::haslist() const { return sp->ply.loaded(); }

Cevnode* Crecorder::head() const { return sp->ply.head(); }

double Crecorder::heard() const {
    if (!(state == recording && kind == wave && wav && wav->getrate())) return position;
    const int64_t out = wav->woplayed();
    return (str ? str->srcframe(out) : double(out)) * 1e6 / wav->getrate();
}

// The frames given to the device are counted as output frames either way, so the take lines up
// with the music as it was heard.
void Crecorder::wavrefill() {
    if (str)
        str->refill(*wav);
    else
        wav->worefill();
}

void Crecorder::settake(const std::string& path, bool num) {
    tkpath = path;
    numbered = num;
    tk = std::make_unique<Cwavfil>(path);
}

std::string Crecorder::takeproblem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    if (name.empty()) return path + ": no file name";
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "cannot write into " + dir + ": no such folder";
    if (::access(dir.c_str(), W_OK) != 0) return "cannot write into " + dir;
    long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    if (name.size() > size_t(max)) return path + ": the file name is too long";
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path + ": not a regular file";
    return "";
}

std::string Crecorder::freetake(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return path;
    // "DIR/take12.wav": stem "DIR/take", number 12, extension ".wav".
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    size_t digits = end;
    while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9' && end - digits < 9) --digits;
    const std::string stem = path.substr(0, digits), ext = path.substr(end);
    unsigned long n = digits < end ? std::stoul(path.substr(digits, end - digits)) : 1;
    for (int i = 0; i < 100000; ++i) {
        std::string p = stem + std::to_string(++n) + ext;
        if (::access(p.c_str(), F_OK) != 0) return p;
    }
    return path;
}

void Crecorder::devlost(bool input) {
    if (!lostmsg.empty()) return;
    lostin = input;
    std::string name = plat::defaultdevname;
    if (kind == song && !input && state == recording) {
        auto l = plat::midioutdevs();
        if (midiout >= 0 && size_t(midiout) < l.size()) name = l[size_t(midiout)].name;
    } else {
        const int d = input ? wavein : waveout;
        auto l = input ? plat::waveindevs() : plat::waveoutdevs();
        if (d >= 0 && size_t(d) < l.size()) name = l[size_t(d)].name;
    }
    lostmsg = std::string(input ? "sound input lost (" : "sound output lost (") + name + ")";
}

// After halt(): the box of a device lost, or of a take that could not be written, says where what was
// captured is.
void Crecorder::tellkept(const char* what, const char* cap) {
    std::string t = what;
    if (!keptat.empty()) t += "\n\nWhat was recorded is kept in\n" + keptat;
    plat::msgbox(t, cap, plat::mbicon::warning);
}

std::unique_ptr<Cwavfil> Crecorder::releasetake() { return std::move(tk); }

bool Crecorder::takeondisk() const { return tk && plat::fileexists(tk->path); }

double Crecorder::recsecs() const { return tk ? tk->getframes() / rate : 0; }

std::string Crecorder::postext() const { return mmss(wholesecs(position)) + " / " + mmss(wholesecs(total)); }

std::string Crecorder::rectext() const { return "       " + mmss(tk ? uint32_t(tk->getframes() / 44100) : 0); }

bool Crecorder::start() {
    if (state != idle || !tk) return false;
    position = 0;
    lagknown = false;
    lagframes = 0;
    nsamples = tries = 0;
    samples.clear();
    wrfailed = false;
    notake = false;
    keptat.clear();
    lostmsg.clear();
    stallmsg.clear();
    drops.clear();
    stallsat.clear();
    watched.clear();
    dropbase = INT64_MIN;
    if ((kind == wave && !wav) || (kind == song && !mid)) kind = none;
    const kind_t k = kind;
    monitor(false);

    // Nothing is created or replaced before the first frame is captured: the take goes to a
    // temporary file that takes its name only when it ends with something in it.
    if (numbered) settake(freetake(tkpath), true);
    tk->path = tkpath;  // the last take may have gone beside it
    if (k == wave && plat::outisinput(tkpath, {wav->path})) return false;
    if (k == song && plat::outisinput(tkpath, {mid->path})) return false;
    if (!takeproblem(tkpath).empty()) {
        plat::msgbox(recmsg::wrerr, recmsg::wrerrcap, plat::mbicon::warning);
        return false;
    }
    str.reset();
    keyed = false;
    cut = false;
    how = Cplayed(key, speed / 100.0);
    if (k == wave) {
        total = wav->getdur();
        if (!wav->openrd()) {
            plat::msgbox(recmsg::badwave, recmsg::badwavecap, plat::mbicon::warning);
            return false;
        }
        if (key || speed != 100) str = std::make_unique<Cstretch>(wav->getrate(), key, speed / 100.0, 0, 0);
    }
    tk->keeppartial(true);
    // A partial take never replaces an older file of its name: it goes beside it.
    besideat = ::access(tkpath.c_str(), F_OK) == 0 ? freetake(partialname(tkpath)) : "";
    tk->keeppartialat(besideat);
    if (!tk->openwr()) {
        if (k == wave) wav->closerd();
        plat::msgbox(recmsg::wrerr, recmsg::wrerrcap, plat::mbicon::warning);
        return false;
    }
    plat::devfn fn = devnotes();
    if (live) live->restart();
    tk->witap(live);
    if (k == song) {
        // The music's output runs before the input does: a sound server that is already rendering
        // ahead for the input (its monitor) would mix a stream that joins later in after what it
        // rendered, and the song's first notes would be heard late. Its time 0 comes with the
        // output's open note, after the input has started.
        total = songdur;
        Csongply::Copts o;
        o.lyrics = true;
        o.notesoff = false;  // the end of the song leaves the last notes to ring out
        o.mutes = mutes;
        o.key = key;
        o.speed = speed / 100.0;
        o.guidechan = guide != guideon ? guidechan(*mid, melody) : -1;
        o.guide = guide;
        if (!sp->ply.start(*mid, midiout, wnd, o)) {
            tk->dropwr();
            notake = true;
            plat::msgbox(recmsg::midbusy, recmsg::midbusycap, plat::mbicon::error);
            return false;
        }
    }
    if (!tk->wiopen(wavein, wnd, fn)) {
        if (k == song) sp->ply.stop(true);
        tk->dropwr();
        if (k == wave) wav->closerd();
        plat::msgbox(recmsg::inbusy, recmsg::inbusycap, plat::mbicon::warning);
        return false;
    }
    if (k == song) {
        // A busy sound server may start the input's stream a while after it opened: the song waits
        // for it, or its first notes would be played before anything is captured.
        const uint32_t t0 = plat::mstime();
        while (tk->wirecorded() <= 0 && !tk->wilost() && plat::mstime() - t0 < uint32_t(inwaitms))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (k == wave) {
        // A buffer that outlasts a busy moment of the machine: music that stalls is out of time
        // with the take from there on.
        wav->wobuffer(playms, periodms);
        const bool opened = wav->woopen(waveout, wnd, fn);
        wav->wobuffer(0);
        if (!opened) {
            wav->closerd();
            plat::msgbox(recmsg::outbusy, recmsg::outbusycap, plat::mbicon::warning);
            abortstart();
            return false;
        }
    }
    // Only the own synthesizer knows its latency: it is the one that plays on the wave output.
    ownout = k == wave || (k == song && mid->midlatency() > 0);
    state = recording;
    startms = plat::mstime();
    if (k != none) sampledelay();
    armsampler();
    return true;
}

// The devices of one recording or play-back report here; notes still queued from an earlier one
// (a buffer done just before its close) find a newer generation and are dropped.
plat::devfn Crecorder::devnotes() {
    std::weak_ptr<Crecorder*> w = self;
    unsigned g = ++gen;
    return [w, g](plat::note what, int hdr) {
        if (auto s = w.lock(); s && *s && (*s)->gen == g) (*s)->onnote(what, hdr);
    };
}

// Wave input started but the play-back did not: nothing is kept.
void Crecorder::abortstart() {
    tk->wiclose();
    tk->dropwr();
    notake = true;
}

void Crecorder::onnote(plat::note what, int hdr) {
    switch (what) {
    case plat::note::wom_open:
        // A file with nothing to play ends at once: no buffer would ever come back done.
        if (state == recording && kind == wave && wav) {
            wavrefill();
            if (wav->wodone()) halt(true);
        } else if (state == playing && tk) {
            tk->worefill();
            if (tk->wodone()) halt(true);
        }
        break;
    case plat::note::wom_done:
        onwomdone();
        break;
    case plat::note::wim_data:
        onwimdata(hdr);
        break;
    case plat::note::wim_close:
        if (tk && tk->writing()) finishtake();
        break;
    default:
        break;
    }
}

// Music frame 0 met the take at the input's count less the output's. The output's count is the
// frames handed to it less those still in its own buffer; the input's is what it captured, what
// waits in its buffer included. What a sound server holds beyond the devices' buffers is a constant
// of the pair of devices, which the round trip measures (calib.h): the delays a server reports
// moment by moment are not used, as some (a PulseAudio sink that rewinds) are out by a varying tenth
// of a second and more. The middle of many estimates is kept, which a stall now and then does not
// move. Before its stream has really started an output may not be playing yet, so the first second
// is not trusted.
bool Crecorder::sampledelay() {
    if (state != recording || !tk || kind == none) return false;
    int64_t est;
    bool ok = true;
    if (kind == wave) {
        if (!wav || wav->wodone()) return false;
        // The file plays at its own rate; the take is at the input's.
        const double r = wav->getrate() ? wav->getrate() : rate;
        const double sent = double(wav->womoved() - wav->woqueued());
        const int64_t heard = int64_t(sent * rate / r + 0.5);
        ok = heard >= int64_t(rate);
        // A take shorter than the untrusted second keeps its first estimate.
        if (heard <= 0 || (!ok && lagknown)) return false;
        est = tk->wirecorded() - heard;
    } else {
        // The song's clock is the millisecond clock from its time 0 (set when its device opened);
        // its sound comes later by the output's own latency where the port knows it (the own
        // synthesizer's device buffer).
        const double zero = sp->ply.zero();
        if (zero < 0) return false;
        const double heard = (double(plat::mstime()) - zero) / 1000.0 - (mid ? mid->midlatency() : 0);
        est = tk->wirecorded() - int64_t(heard * rate);
    }
    if (ok) {
        samples.push_back(est);
        if (kind == wave) {
            auto at = samples.begin() + std::ptrdiff_t(samples.size() / 2);
            std::nth_element(samples.begin(), at, samples.end());
            lagframes = *at;
        } else {
            // The song's clock never runs ahead and its counts lag now and then: one of the smaller
            // is kept, a quarter of the way up (on a loaded machine the input comes in bursts after a
            // stall, and the few smallest counts are stale ones that err the other way).
            auto at = samples.begin() + std::ptrdiff_t(samples.size() / 4);
            std::nth_element(samples.begin(), at, samples.end());
            lagframes = *at;
        }
    } else if (!lagknown) {
        lagframes = est;
    }
    lagknown = true;
    return ok;
}

// Samples every few milliseconds through the first seconds of the recording, then watches the
// song's output for as long as it records (a synthesizer whose device went away says nothing).
void Crecorder::armsampler() {
    std::weak_ptr<Crecorder*> w = self;
    plat::Cnotify* q = wnd;
    unsigned g = gen;
    const bool sampling = kind != none && nsamples < maxsamples && tries < maxtries;
    sampler = plat::settimer(sampling ? samplems : watchms, [w, q, g, sampling](unsigned) {
        q->post([w, g, sampling] {
            auto s = w.lock();
            if (!s || !*s || (*s)->gen != g) return;
            Crecorder& r = **s;
            r.sampler = 0;
            if (r.state != recording) return;
            if (sampling) {
                if (r.sampledelay()) ++r.nsamples;
                ++r.tries;
            } else {
                r.watchinput();
            }
            if (r.kind == song && r.mid && r.mid->midgone()) {
                r.devlost(false);
                r.halt(true);
                return;
            }
            r.armsampler();
        });
    });
}

void Crecorder::onwomdone() {
    if (state == recording && kind == wave && wav) {
        if (wav->wolost()) {
            devlost(false);
            halt(true);
            return;
        }
        sampledelay();
        const double at = str ? str->srcframe(str->written()) : double(wav->getcursor());
        position = wav->getrate() ? at * 1e6 / wav->getrate() : 0;
        if (lis) lis->position();
        wavrefill();
        if (wav->wodone()) {
            // Recording stops with the music.
            halt(true);
        }
    } else if (state == playing && tk) {
        if (tk->wolost()) {
            devlost(false);
            halt(true);
            return;
        }
        position = tk->getcursor() * 1e6 / rate;
        if (lis) lis->position();
        tk->worefill();
        if (tk->wodone()) halt(true);
    }
}

void Crecorder::onwimdata(int hdr) {
    if (state != recording || !tk || !tk->writing()) return;
    tk->widata(hdr);
    if (live) live->pump();
    if (tk->wrerror()) {
        wrfailed = true;
        halt(false);
        tellkept(recmsg::wrerr, recmsg::wrerrcap);
        if (lis) lis->stopped();
        return;
    }
    if (tk->wilost()) {
        devlost(true);
        halt(true);
        return;
    }
    if (kind == none && lis) lis->recorded();
}

void Crecorder::endsong() {
    if (state != recording || kind != song) return;
    // The singer's last second: recording goes on while the window thread stays free.
    std::weak_ptr<Crecorder*> w = self;
    plat::Cnotify* q = wnd;
    tailtimer = plat::settimer(tailms, [w, q](unsigned) {
        q->post([w] {
            if (auto s = w.lock(); s && *s) (*s)->tailend();
        });
    });
    if (!tailtimer) tailend();
}

void Crecorder::tailend() {
    tailtimer = 0;
    if (state == recording) halt(true);
}

void Crecorder::finishtake() {
    if (!tk || !tk->writing()) return;
    if (tk->getframes() == 0 && !tk->wrerror()) {
        // Nothing captured: no file, and an older one of that name stays.
        tk->dropwr();
        notake = true;
        return;
    }
    if (tk->wrerror()) wrfailed = true;
    // A take cut short (a lost device, Ctrl-C) is a fragment: an older take of its name stays.
    const bool beside = (!lostmsg.empty() || cut) && !wrfailed && !besideat.empty();
    if (beside) tk->path = besideat;
    if (!tk->closewr(false, 0)) wrfailed = true;
    if (beside && !wrfailed) keptat = besideat;
    if (wrfailed) keptat = tk->keptpath();
    if (wrfailed && !keptat.empty() && keptat != tkpath) return;  // left beside as captured
    if (compensate && lag() != 0 && !wrfailed && !tk->align(lag())) {
        wrfailed = true;
        plat::msgbox(recmsg::wrerr, recmsg::wrerrcap, plat::mbicon::warning);
    }
    // The key and speed sung in go beside the take (beside the fragment, for one kept beside); an older
    // note beside a take of that name goes.
    const std::string side = keyspath(keptat.empty() ? tkpath : keptat);
    const std::string music = kind == song && mid ? mid->path : kind == wave && wav ? wav->path : "";
    if (!music.empty() && (keyed || !how.asis())) {
        std::string err;
        const std::string text = keystext(how, keyed) + (kind == song ? "song=" : "wave=") + music + "\n";
        if (!wrtextfile(side, text, err)) plat::msgbox(recmsg::wrerr, recmsg::wrerrcap, plat::mbicon::warning);
    } else {
        std::remove(side.c_str());
    }
}

std::string Crecorder::keyspath(const std::string& take) { return ::keyspath(take); }

// A change while recording starts a segment where the music is now, by its written time: for a song
// the time sent so far at the speed in force (the sound follows the same road), for a WAVE file the
// frame the stretcher reads next.
void Crecorder::playedchange() {
    keyed = true;
    double w = -1;
    if (kind == song) {
        const double zero = sp->ply.zero();
        if (zero >= 0 && !how.segs.empty()) {
            const Cplayed::Cseg& g = how.segs.back();
            const double p = (double(plat::mstime()) - zero) * 1000.0;
            w = g.from + std::max(0.0, p - how.played(g.from)) * g.speed;
        }
    } else if (kind == wave && wav && wav->getrate()) {
        const double at = str ? str->srcframe(str->written()) : double(wav->getcursor());
        w = at * 1e6 / wav->getrate();
    }
    Cplayed::Cseg seg{std::max(w, 0.0), key, speed / 100.0};
    while (!how.segs.empty() && how.segs.back().from >= seg.from) how.segs.pop_back();
    // Changes made together (a key and a tempo at once) are one change: on a busy machine the clock
    // moves between them, and a segment of a few ms would only say the music was played twice.
    constexpr double together = 30000;  // µs of written time
    if (how.segs.size() > 1 && seg.from - how.segs.back().from < together) {
        seg.from = how.segs.back().from;
        how.segs.pop_back();
    }
    how.segs.push_back(seg);
}

void Crecorder::setkey(int k) {
    key = k;
    if (state != recording) return;
    playedchange();
    if (kind == song) sp->ply.setkey(k);
    if (kind == wave) stretchwave();
}

void Crecorder::setguide(int g) {
    guide = g;
    if (state == recording && kind == song && mid) sp->ply.setguide(g != guideon ? guidechan(*mid, melody) : -1, g);
}

void Crecorder::setspeed(int p) {
    speed = p;
    if (state != recording) return;
    playedchange();
    if (kind == song) sp->ply.setspeed(p / 100.0);
    if (kind == wave) stretchwave();
}

// From the next buffer on, the file goes through the stretcher.
void Crecorder::stretchwave() {
    if (!wav) return;
    if (str) {
        str->set(key, speed / 100.0);
        return;
    }
    // Until now every frame read went out as it was: output frames and file frames are the same.
    str = std::make_unique<Cstretch>(wav->getrate(), key, speed / 100.0, wav->getcursor(), wav->getcursor());
}

void Crecorder::stop() { halt(false); }

void Crecorder::interrupt() {
    if (state == recording) cut = true;
    halt(false);
}

// After the first seconds, a song's take is watched against the song's clock: an input that falls
// behind it for good lost frames (a sound server that stalled, an input overrun), and from there the
// take is early against the song. A server catching up after a stall sends a burst and then nothing
// for a moment, so single counts say nothing: the middle of the last second is compared with that of
// the second before the loss.
void Crecorder::watchinput() {
    if (kind != song || !tk) return;
    const double zero = sp->ply.zero();
    if (zero < 0) return;
    const double now = (double(plat::mstime()) - zero) / 1000.0;
    const int64_t est = tk->wirecorded() - int64_t((now - (mid ? mid->midlatency() : 0)) * rate);
    watched.push_back(est);
    if (watched.size() < size_t(watchrun)) return;
    std::vector<int64_t> last(watched.end() - watchrun, watched.end());
    std::nth_element(last.begin(), last.begin() + watchrun / 2, last.end());
    const int64_t middle = last[size_t(watchrun / 2)];
    if (dropbase == INT64_MIN) {
        dropbase = middle;
        return;
    }
    const int64_t lost = dropbase - middle;
    if (std::llabs(lost) < int64_t(stallms * rate / 1000)) return;
    if (lost > 0) drops.push_back({now - watchrun * watchms / 2000.0, lost * 1000.0 / rate});
    dropbase = middle;
    watched.clear();
}

// The stalls of the music's output and the frames the input lost, by the song's time, as one line.
void Crecorder::stalltext() {
    const double zero = sp->ply.zero();
    std::vector<std::pair<double, double>> all = drops;  // (s into the song, ms)
    // While the song plays: its output closes at the end, and what comes after is no note's.
    for (const Csynthstall& st : synthstalls(startms)) {
        const double at = zero >= 0 ? (double(st.at) - zero) / 1000.0 : 0.0;
        if (st.ms >= uint32_t(stallms) && at * 1e6 + endgrace < songdur) all.push_back({at, double(st.ms)});
    }
    std::sort(all.begin(), all.end());
    stallsat = all;
    if (all.empty()) return;
    auto at = [](double secs) {
        char b[32];
        const double t = std::max(0.0, secs);
        std::snprintf(b, sizeof b, "%02d:%04.1f", int(t / 60), std::fmod(t, 60.0));
        return std::string(b);
    };
    char b[160];
    std::snprintf(b, sizeof b, "the sound stalled for %.0f ms at %s", all.front().second, at(all.front().first).c_str());
    stallmsg = b;
    if (all.size() > 1) stallmsg += " and " + std::to_string(all.size() - 1) + (all.size() == 2 ? " more time" : " more times");
    stallmsg += ": the take may be out of time with the song from there on";
}

void Crecorder::halt(bool tell) {
    if (state == idle) return;
    sampledelay();
    state_t was = state;
    state = idle;
    if (was == recording) {
        if (kind == song) stalltext();
        for (unsigned* t : {&tailtimer, &sampler}) {
            if (*t) plat::killtimer(*t);
            *t = 0;
        }
        // Everything captured so far goes into the take before the input closes.
        tk->wiclose();
        if (live) live->pump();
        finishtake();
        if (kind == wave && wav) {
            wav->woclose();
            wav->closerd();
        } else if (kind == song && mid) {
            sp->ply.stop(true);
        }
    } else if (was == playing && tk) {
        tk->woclose();
        tk->closerd();
    }
    if (tell && !lostmsg.empty()) {
        std::string t = lostmsg;
        t[0] = char(std::toupper(static_cast<unsigned char>(t[0])));
        if (was == recording)
            t += notake ? "\nNothing was recorded" : "\nThe take recorded so far is kept in\n" + (keptat.empty() ? tkpath : keptat);
        plat::msgbox(t, recmsg::lostcap, plat::mbicon::warning);
    }
    if (tell && lis) lis->stopped();
}

bool Crecorder::play() {
    if (state != idle || !tk) return false;
    lostmsg.clear();
    total = tk->getdur();
    position = 0;
    if (!tk->openrd()) {
        plat::msgbox(recmsg::badtake, recmsg::badwavecap, plat::mbicon::warning);
        return false;
    }
    if (!tk->woopen(waveout, wnd, devnotes())) {
        tk->closerd();
        plat::msgbox(recmsg::outbusy, recmsg::outbusycap, plat::mbicon::warning);
        return false;
    }
    state = playing;
    return true;
}

bool Crecorder::monitor(bool on) {
    if (!on) {
        if (mon) mon->wiclose();
        mon.reset();
        ++mongen;
        return true;
    }
    if (mon) return true;
    if (state != idle) return false;
    mon = std::make_unique<Cwavfil>("");
    std::weak_ptr<Crecorder*> w = self;
    const unsigned g = ++mongen;
    // Nothing is written: each buffer only goes back to the device.
    if (!mon->wiopen(wavein, wnd, [w, g](plat::note what, int hdr) {
            auto s = w.lock();
            if (what == plat::note::wim_data && s && *s && (*s)->mon && (*s)->mongen == g) (*s)->mon->widata(hdr);
        })) {
        mon.reset();
        return false;
    }
    return true;
}

int Crecorder::peak() {
    if (state == recording && tk) return tk->wipeak();
    return mon ? mon->wipeak() : 0;
}

void Crecorder::leave(bool keep) {
    halt(false);
    monitor(false);
    if (!keep) tk.reset();
}
