#include "synth/synth.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "synth/outstg.h"
#include "synth/vocunits.h"
#include "synth/workers.h"

bool tempoadjok(int tempoadj) { return tempoadj > -100; }

const char* const tempoadjmsg = "The tempo can be made faster by at most 99 %";

Csynth::Csynth(Crendctx& ctx) : ctx(ctx), lanemem(static_cast<float*>(std::calloc(size_t(nchans) * 2 * nmix * slicelen, sizeof(float)))) {
    if (!lanemem) throw std::bad_alloc();
    for (int c = 0; c < nchans; ++c) lanes[c] = std::make_unique<Crendctx>(ctx, laneset(c, 0), slicelen);
}

float* Csynth::laneset(int c, int set) { return lanemem.get() + (size_t(c) * 2 + size_t(set)) * nmix * slicelen; }

int Csynth::threads() const {
    const int n = ctx.settings ? ctx.settings->threads : 0;
    return n > 0 ? std::min(n, maxthreads) : defthreads();
}

Csynth::~Csynth() {
    // The channels render into the lanes: they go first.
    for (auto& c : chans) c.reset();
}

int Csynth::adj() const { return ctx.settings ? ctx.settings->tempoadj : 0; }

void Csynth::settempo(double t) {
    tempo = adjtempo(t, adj());
    ctx.spt = samplespertick(tempo, division);
    ctx.tps = tickspersample(tempo, division);
}

void Csynth::build(const Cmidfil& mf) {
    // The previous distribution refers to the previous song's events: drop it whole.
    for (auto& c : chans) c.reset();
    tempos.clear();
    endtick = 0;
    song = &mf;
    division = mf.division;
    for (const auto& trk : mf.tracks) {
        if (ctx.aborted()) break;
        for (const Cmidev* ev = trk->head; ev && !ctx.aborted(); ev = ev->next) {
            const uint32_t t = uint32_t(std::max(ev->time, 0));
            if (ev->kind() == evchan) {
                const int ch = ev->chan();
                if (!chans[ch]) chans[ch] = std::make_unique<Cchanel>(*lanes[ch], ch);
                chans[ch]->events.addnode(ev, t);
            } else if (ev->kind() == evmeta && ev->metatyp() == metatempo) {
                // A Set Tempo that gives no tempo leaves the one in force.
                if (ev->tempo() > 0) tempos.addnode(ev, t);
            } else {
                continue;
            }
            endtick = std::max(endtick, t);
        }
    }
    endtick = std::max(endtick, songend(mf));  // a note left on sounds to its track's end
    for (int c = 0; c < nchans; ++c) chanptr[c] = chans[c].get();
    const int n = threads();
    if (!workers || workers->size() != n) {
        workers.reset();
        workers = std::make_unique<Cworkers>(n);
    }
    calcdur();
    reset();
}

void Csynth::calcdur() {
    duration.store(song ? ::calcdur(*song, adj()) : 0.0, std::memory_order_relaxed);
}

void Csynth::reset() {
    pendn = 0;
    for (int c = 0; c < nchans; ++c) {
        stale[c][cur[c] ^ 1] |= pend[c];
        stale[c][cur[c]] |= lanes[c]->dirty;
        pend[c] = 0;
        lanes[c]->dirty = 0;
    }
    curtick = 0;
    elapsed.store(0, std::memory_order_relaxed);
    blockat = 0;
    tcur = tempos.head;
    for (auto& c : chans)
        if (c) c->reset();
    settempo(deftempo);
}

int Csynth::percent() const {
    const double d = getduration();
    if (!(d > 0)) return 100;
    const double p = getelapsed() * 100 / d;
    return p >= 100 ? 100 : p <= 0 ? 0 : int(p);
}

void Csynth::flushout() {
    if (pendn > 0) {
        sumpend(pendat, pendn);
        ctx.outstg().wrrange(pendat, pendn);
    }
    pendn = 0;
}

bool Csynth::rndblk() {
    ctx.wrpos = 0;
    overlap = true;
    uint32_t a = 0;
    while (!ctx.aborted()) {
        // Frames to the song's end: the song's audio stops there, like a block cut at a tempo change.
        const double fend = (double(endtick) - curtick) * ctx.spt;
        if (curtick >= endtick || fend < 1) {
            for (; tcur; tcur = tcur->next) settempo(tcur->ev->tempo());
            for (int c = 0; c < nchans && !ctx.aborted(); ++c)
                if (chans[c] && !(ctx.chaninfo && (*ctx.chaninfo)[c].mute)) chans[c]->flush();
            if (ctx.aborted()) break;
            if (a > 0) {
                flushout();
                blockat += a;
                addelapsed(a * 22.675736961451248);
            }
            finish();
            // The song is rendered to its end: the sum of the blocks' times may fall short of
            // the duration by a rounding.
            if (!ctx.aborted()) elapsed.store(getduration(), std::memory_order_relaxed);
            return false;
        }
        uint32_t room = blocklen - a;
        if (fend < room) room = uint32_t(fend);
        if (tcur) {
            const double f = (double(tcur->time) - curtick) * ctx.spt;
            if (f < room) room = f > 0 ? uint32_t(f) : 0;
        }
        if (room > 0) {
            const uint32_t p = ctx.wrpos;
            span(p, room, false);
            curtick += room * ctx.tps;
            ctx.wrpos = p + room;
            a += room;
        } else if (a == blocklen) {
            flushout();
            blockat += blocklen;
            addelapsed(blocklen * 22.675736961451248);
            return true;
        } else {
            settempo(tcur->ev->tempo());
            tcur = tcur->next;
        }
    }
    return true;
}

void Csynth::finish() {
    flushout();
    overlap = false;
    Coutstg& out = ctx.outstg();
    for (int c = 0; c < nchans; ++c) {
        if (ctx.aborted()) return;
        if (chans[c]) chans[c]->command(11, 123, 0);
    }
    bool flag = true;
    for (uint32_t blk = 0; flag && blk < maxtailblks; ++blk) {
        flag = false;
        for (int c = 0; c < nchans; ++c)
            if (chans[c] && chans[c]->sounding()) flag = true;
        if (flag) span(0, tailblk, true);
        if (ctx.aborted()) return;
        out.wrblk(tailblk);
        blockat += tailblk;
    }
    if (!ctx.aborted()) out.drain();
}

void Csynth::span(uint32_t p, uint32_t n, bool tail) {
    const bool timed = workers->size() > 1;
    for (uint32_t o = 0; o < n && !ctx.aborted();) {
        const uint32_t m = std::min(slicelen, n - o);
        ctx.clock = blockat;
        pool.limit(chanptr, nchans, ctx.polyphony());
        int k = 0;
        const uint32_t oat = pendat, on = pendn;
        if (on > 0) active[k++] = outtask;
        for (int c = 0; c < nchans; ++c) {
            if (!chans[c] || (ctx.chaninfo && (*ctx.chaninfo)[c].mute)) continue;
            if (tail && !chans[c]->sounding()) continue;
            Crendctx& l = *lanes[c];
            l.follow();
            l.clock = blockat + p + o;
            active[k++] = c;
        }
        // A slice too light to share, or held up by one task, runs on this thread alone: another
        // thread would spend more waiting for its share than it takes off this one.
        bool alone = !timed;
        if (timed) {
            float sum = 0, top = 0;
            for (int i = 0; i < k; ++i) {
                sum += cost[active[i]];
                top = std::max(top, cost[active[i]]);
            }
            alone = sum < minshare || top > maxtask * sum;
            if (!alone) share(k);
        }
        auto task = [&](int i) {
            const int c = active[i];
            const auto t0 = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
            if (c == outtask) {
                sumpend(oat, on);
                ctx.outstg().wrrange(oat, on);
            } else {
                Crendctx& l = *lanes[c];
                l.wrpos = 0;
                float* set = laneset(c, cur[c]);
                for (int b = 0; stale[c][cur[c]]; ++b, stale[c][cur[c]] >>= 1)
                    if (stale[c][cur[c]] & 1) std::fill(set + 2 * b * slicelen, set + (2 * b + 2) * slicelen, 0.0f);
                if (tail)
                    chans[c]->play(m);
                else
                    chans[c]->render(m);
            }
            if (timed)
                cost[c] = 0.5f * cost[c] + 0.5f * std::chrono::duration<float>(std::chrono::steady_clock::now() - t0).count();
        };
        if (alone)
            for (int i = 0; i < k; ++i) task(i);
        else
            workers->run(k, task, split);
        // The slice just rendered waits in its lanes while the next one renders into the others:
        // the output stage's task of the next slice sums it first.
        for (int c = 0; c < nchans; ++c) {
            Crendctx& l = *lanes[c];
            pend[c] = l.dirty;
            l.dirty = 0;
            cur[c] ^= 1;
            for (int b = 0; b < nmix; ++b) l.mix[b] = laneset(c, cur[c]) + b * slicelen;
        }
        if (overlap) {
            pendat = p + o;
            pendn = m;
        } else {
            sumpend(p + o, m);
        }
        o += m;
    }
}

// Which thread renders what changes the time a slice takes, never its sum. Each task stays on the
// thread that ran it before unless that would leave the slice unbalanced, so that its voices and
// lane stay in that core's cache; the longest go first, and a thread left without work takes the
// last of another's.
void Csynth::share(int k) {
    const int t = workers->size();  // at most maxthreads, as threads() gives
    std::stable_sort(active, active + k, [&](int a, int b) { return cost[a] > cost[b]; });
    float load[maxthreads] = {}, sum = 0;
    for (int i = 0; i < k; ++i) sum += cost[active[i]];
    const float fair = sum / float(t) * 1.1f;
    int count[maxthreads] = {};
    for (int i = 0; i < k; ++i) {
        const int c = active[i];
        int best = 0;
        for (int j = 1; j < t; ++j)
            if (load[j] < load[best]) best = j;
        int& o = owner[c];
        if (o < 0 || o >= t || (load[o] > load[best] && load[o] + cost[c] > fair)) o = best;
        load[o] += cost[c];
        ++count[o];
    }
    split[0] = 0;
    for (int j = 0; j < t; ++j) split[j + 1] = split[j] + count[j];
    int at[maxthreads + 1];
    std::copy(split, split + t + 1, at);
    int order[nchans + 1];
    for (int i = 0; i < k; ++i) order[at[owner[active[i]]]++] = active[i];
    std::copy(order, order + k, active);
}

namespace {
PERFRAME void addclear(float* __restrict d, float* __restrict s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        d[i] += s[i];
        s[i] = 0;
    }
}
}  // namespace

void Csynth::sumpend(uint32_t at, uint32_t n) {
    for (int c = 0; c < nchans; ++c) {
        if (!pend[c]) continue;
        const int set = cur[c] ^ 1;
        float* mem = laneset(c, set);
        // The lane is cleared on the way (a slice writes only its first n frames), which spares
        // the renderer a pass over it before its next use.
        for (int b = 0; b < nmix; ++b)
            if (pend[c] & (1 << (b / 2))) addclear(ctx.mix[b] + at, mem + b * slicelen, n);
        pend[c] = 0;
    }
}

int rndwork(Csynth& syn, const Cmidfil& song, Crndlis* lis) {
    Crendctx& ctx = syn.ctx;
    if (!tempoadjok(ctx.settings ? ctx.settings->tempoadj : 0)) {
        if (lis) lis->done();
        return -1;
    }
    syn.build(song);
    ctx.outstg().start();
    // Voices read the buffer they started with: one the cache lets go meanwhile (a sample loaded
    // again at a larger size, an eviction) must stay until the rendering ends.
    Csmpcache* cache = ctx.bank ? (ctx.bank->cache ? ctx.bank->cache : &smpcache()) : nullptr;
    if (cache) cache->hold();
    while (syn.rndblk() && !ctx.aborted())
        if (lis) lis->progress(syn.percent());
    if (cache) cache->release();
    if (lis) {
        lis->progress(syn.percent());
        lis->done();
    }
    return 0;
}
