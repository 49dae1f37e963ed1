#include "work/songply.h"

#include <algorithm>
#include <cmath>

#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/notify.h"
#include "platform/timer.h"
#include "video/lyrpag.h"

namespace {

class Csysclock : public Cplayclock {
public:
    int64_t now() override { return static_cast<int64_t>(plat::mstime()); }
    unsigned arm(int ms, std::function<void(unsigned)> fn) override { return plat::settimer(ms, std::move(fn)); }
    void kill(unsigned id) override {
        if (id) plat::killtimer(id);
    }
    int maxperiod() override {
        int lo = 1, hi = 1000000;
        plat::timercaps(lo, hi);
        return std::max(hi, 1);
    }
};

}  // namespace

Cplayclock& sysclock() {
    static Csysclock c;
    return c;
}

Cevlist mklist(const Cmidfil& song) { return bldlist(song, true); }

double lstdur(const Cmidfil& song, const Cevlist& list) {
    return list.tail ? ticktime(song, list.tail->time) : 0.0;
}

Csongply::Csongply(Clis* lis, Cplayclock& clock) : lis(lis), clk(clock) {}

Csongply::~Csongply() { stop(); }

double Csongply::load(const Cmidfil& song) {
    // The loop walks the list: it stops before the list goes.
    stop();
    std::lock_guard<std::mutex> g(mx);
    list = mklist(song);
    dur = lstdur(song, list);
    div = tickdiv(song.division);
    listof = &song;
    return dur;
}

void Csongply::clear() {
    stop();
    std::lock_guard<std::mutex> g(mx);
    list.clear();
    dur = 0;
    listof = nullptr;
}

bool Csongply::running() const {
    std::lock_guard<std::mutex> g(mx);
    return run;
}

bool Csongply::open() const {
    std::lock_guard<std::mutex> g(mx);
    return isopen;
}

double Csongply::zero() const {
    std::lock_guard<std::mutex> g(mx);
    return zerotime;
}

double Csongply::position() const {
    std::lock_guard<std::mutex> g(mx);
    if (!run) return pos;
    // Before the loop has reached the start point the song stands there.
    if (!cur || pos < opts.seek) return std::max(pos, opts.seek);
    // pos is the time of the next event; until it is due the song stands that much before it.
    double ahead = due - static_cast<double>(clk.now()) * 1000.0;
    return std::max(ahead > 0 ? pos - ahead * opts.speed : pos, opts.seek);
}

int Csongply::key() const {
    std::lock_guard<std::mutex> g(mx);
    return opts.key;
}

double Csongply::speed() const {
    std::lock_guard<std::mutex> g(mx);
    return opts.speed;
}

void Csongply::setkey(int k) {
    std::lock_guard<std::mutex> g(mx);
    if (k == opts.key) return;
    opts.key = k;
    if (!isopen) return;
    // Each note sounding is ended on its old key and struck again on the new one: nothing is left
    // hanging, and a held note goes on in the new key.
    for (int ch = 0; ch < 16; ++ch) {
        if (ch == drumchan) continue;
        for (int n = 0; n < 128; ++n) {
            const int was = sounding[ch][n];
            if (was < 0) continue;
            shortmsg(0x80 | ch, was, 0);
            const int to = n + k;
            sounding[ch][n] = -1;
            if (to < 0 || to > 127) continue;
            shortmsg(0x90 | ch, to, struck[ch][n]);
            sounding[ch][n] = static_cast<int8_t>(to);
        }
    }
}

void Csongply::setguide(int chan, int g) {
    std::lock_guard<std::mutex> lk(mx);
    const int was = opts.guidechan;
    opts.guidechan = chan;
    opts.guide = g;
    if (!isopen || was < 0 || was > 15 || g != guideoff) return;
    for (int n = 0; n < 128; ++n) {
        if (sounding[was][n] < 0) continue;
        shortmsg(0x80 | was, sounding[was][n], 0);
        sounding[was][n] = -1;
    }
}

void Csongply::setspeed(double s) {
    if (!(s > 0)) return;
    unsigned old = 0;
    {
        std::lock_guard<std::mutex> g(mx);
        const double was = opts.speed;
        opts.speed = s;
        if (!run || !cur || s == was) return;
        const double now = static_cast<double>(clk.now()) * 1000.0;
        // What is left of the wait for the next event is song time at the old speed.
        if (pos >= opts.seek && due > now) due = now + (due - now) * was / s;
        // The timer armed for the old time is taken back (its run finds another id) and the loop
        // waits again; with a long message under way the loop resumes on its own.
        if (timerid && !longpend) {
            old = timerid;
            timerid = 0;
            evloop();
        }
    }
    clk.kill(old);
}

bool Csongply::start(Cmidfil& s, int device, plat::Cnotify* wnd, const Copts& o) {
    stop(false);
    unsigned sess;
    {
        std::lock_guard<std::mutex> g(mx);
        opts = o;
        pos = 0;
        zerotime = -1;
        cur = nullptr;
        longpend = false;
        maxms = clk.maxperiod();
        div = tickdiv(s.division);
        song = &s;
        sess = ++session;
        std::fill(&sounding[0][0], &sounding[0][0] + 16 * 128, int8_t(-1));
        run = true;
        isopen = true;
    }
    std::weak_ptr<int> tok = alive;
    // The device posts its notifications to wnd; they find this object only while it lives, and
    // only the opening they belong to.
    bool ok = s.midopen(device, wnd, [this, tok, sess](plat::note what, int) {
        if (tok.lock()) notify(static_cast<int>(what), sess);
    });
    if (!ok) {
        std::lock_guard<std::mutex> g(mx);
        run = isopen = false;
        song = nullptr;
    }
    return ok;
}

void Csongply::notify(int what, unsigned sess) {
    switch (static_cast<plat::note>(what)) {
    case plat::note::mom_open: {
        std::lock_guard<std::mutex> g(mx);
        if (sess != session || !run || cur) return;
        tempo = deftempo;
        cur = list.head;
        // A song whose first event lies past tick 0 waits for it, as its rendering and its duration do.
        pos = cur ? double(cur->time) * tempo / div : 0;
        due = static_cast<double>(clk.now()) * 1000.0 + (pos > opts.seek ? (pos - opts.seek) / opts.speed : 0);
        zerotime = (due - std::max(pos, opts.seek) / opts.speed) / 1000.0;
        evloop();
        break;
    }
    case plat::note::mom_done: {
        std::lock_guard<std::mutex> g(mx);
        if (sess != session || !longpend) return;
        longpend = false;
        if (isopen) song->midunprep();
        if (run) evloop();
        break;
    }
    case plat::note::mom_close:
        // The timer went with the close already; a close that comes after a new start leaves it be.
        if (lis) lis->onclose();
        break;
    default:
        break;
    }
}

void Csongply::ontimer(unsigned id) {
    std::lock_guard<std::mutex> g(mx);
    // A timer that stop() took back, or one replaced since, finds nothing to do.
    if (id != timerid || !run) return;
    timerid = 0;
    evloop();
}

void Csongply::send(const Cmidev& e, bool& wait) {
    switch (e.kind()) {
    case evsysex:
        song->midlong(e);
        longpend = wait = true;
        if (lis) lis->onsend(e);
        break;
    case evchan: {
        int c = e.cmd();
        if (c == 8 || c == 9) {
            if (pos < opts.seek) return;
            if (opts.mutes && (*opts.mutes)[e.chan()].mute) return;
            if (e.chan() == opts.guidechan && opts.guide == guideoff) return;
            note(e.chan(), e.data1(), c == 9 ? e.data2() : -1 - e.data2());
        } else {
            song->midshort(e);
        }
        if (lis) lis->onsend(e);
        break;
    }
    case evmeta: {
        int mt = e.metatyp();
        if (mt == metatempo) {
            // A Set Tempo event without a usable tempo keeps the one in force, as every other reader does.
            if (uint32_t t = e.tempo()) tempo = t;
        } else if ((mt == metatext || mt == metalyric) && opts.lyrics && pos >= opts.seek && e.data() &&
                   e.len() > 0 && e.data()[0] != '\r') {
            if (lis) lis->onsyll(cur);
        }
        break;
    }
    default:
        break;
    }
}

void Csongply::shortmsg(int stat, int d1, int d2) {
    Cchanev ev(0, static_cast<uint8_t>(stat), static_cast<uint8_t>(d1 & 0x7f), static_cast<uint8_t>(d2 & 0x7f));
    song->midshort(ev);
}

// A note of the song in the key in force; vel below 0 is a note-off with release velocity -1 - vel.
void Csongply::note(int ch, int k, int vel) {
    const int shift = ch == drumchan ? 0 : opts.key;
    const int was = sounding[ch][k];
    if (vel <= 0) {
        // The note ends on the key it was struck on, whatever the key is now.
        const int to = was >= 0 ? was : k + shift;
        sounding[ch][k] = -1;
        if (to < 0 || to > 127) return;
        if (vel == 0)
            shortmsg(0x90 | ch, to, 0);
        else
            shortmsg(0x80 | ch, to, -1 - vel);
        return;
    }
    const int to = k + shift;
    if (was >= 0 && was != to) shortmsg(0x80 | ch, was, 0);
    sounding[ch][k] = -1;
    if (to < 0 || to > 127) return;
    if (ch == opts.guidechan && opts.guide == guidesoft) vel = std::max(1, static_cast<int>(std::lround(vel * softvel)));
    shortmsg(0x90 | ch, to, vel);
    sounding[ch][k] = static_cast<int8_t>(to);
    struck[ch][k] = static_cast<uint8_t>(vel);
}

void Csongply::evloop() {
    bool wait = false;
    for (;;) {
        if (!cur) {
            endsong();
            return;
        }
        int64_t delay = static_cast<int64_t>(std::floor(due / 1000.0)) - clk.now();
        if (delay > 0 && pos >= opts.seek) {
            timerid = clk.arm(static_cast<int>(std::min<int64_t>(delay, maxms)), [this](unsigned id) { ontimer(id); });
            if (!timerid) {
                // No timer: nothing could ever resume the loop.
                endsong();
                return;
            }
            if (lis) lis->onwait();
            return;
        }
        if (delay <= 0) {
            if (!run) return;
            send(*cur->ev, wait);
        }
        uint32_t p = cur->time;
        cur = cur->next;
        if (cur) {
            double dt = double(cur->time - p) * tempo / div;
            const double before = pos;
            pos += dt;
            if (pos < opts.seek)
                due = static_cast<double>(clk.now()) * 1000.0;
            else if (before < opts.seek)
                // The first event past the start point comes as long after it as the song says, not
                // after the whole gap since the last event chased.
                due = static_cast<double>(clk.now()) * 1000.0 + (pos - opts.seek) / opts.speed;
            else
                due += dt / opts.speed;
            const double now = static_cast<double>(clk.now()) * 1000.0;
            if (pos >= dur && due - now > finalgap) due = now + finalgap;
        }
        if (wait) return;
    }
}

void Csongply::endsong() {
    closelocked(opts.notesoff);
    pos = 0;
    if (lis) lis->onend();
}

// With the lock held: the loop stops and the device closes; returns the timer to kill.
unsigned Csongply::closelocked(bool notesoff) {
    run = false;
    unsigned id = timerid;
    timerid = 0;
    if (isopen) {
        if (notesoff) song->notesoff();
        song->midclose();
        isopen = false;
    }
    return id;
}

void Csongply::stop(bool notesoff) {
    unsigned id;
    {
        std::lock_guard<std::mutex> g(mx);
        id = closelocked(notesoff);
    }
    // Outside the lock: a timer callback waiting for it returns at once, and kill waits for it.
    clk.kill(id);
}
