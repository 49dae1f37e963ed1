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
    return std::max(ahead > 0 ? pos - ahead : pos, opts.seek);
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
        due = static_cast<double>(clk.now()) * 1000.0 + (pos > opts.seek ? pos - opts.seek : 0);
        zerotime = (due - std::max(pos, opts.seek)) / 1000.0;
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
        }
        song->midshort(e);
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
                due = static_cast<double>(clk.now()) * 1000.0 + (pos - opts.seek);
            else
                due += dt;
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
