// The render driver: distributes a song's messages to sixteen channels and its tempo changes to a
// tempo list, renders blocks of up to blocklen frames through the output stage, and after the
// song's end renders one-second blocks until every voice has finished.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/evlist.h"
#include "synth/chanel.h"
#include "synth/rendctx.h"
#include "synth/vocpool.h"

class Cmidfil;

constexpr int nchans = 16;
constexpr uint32_t tailblk = 44100;   // frames of one block after the song's end
constexpr uint32_t maxtailblks = 300; // a voice that never ends stops the tail after 5 minutes
// Frames the channels render between two looks at the polyphony limit. Each channel renders a
// slice into mix buffers of its own, on whichever thread share() gives it; the slices of all
// channels are then summed in channel order, so the output is the same for any number of threads.
constexpr uint32_t slicelen = 2048;
static_assert(blocklen % slicelen == 0 && blocklen >= tailblk);

class Cworkers;

// A tempo adjustment of -100 % or less would make every tempo zero or negative.
bool tempoadjok(int tempoadj);
extern const char* const tempoadjmsg;

// What the worker reports; the converter dialog and the command line listen.
class Crndlis {
public:
    virtual ~Crndlis() = default;
    virtual void progress(int percent) = 0;  // elapsed * 100 / duration, truncated, 0..100
    virtual void done() = 0;
};

class Csynth {
public:
    explicit Csynth(Crendctx& ctx);
    virtual ~Csynth();
    Csynth(const Csynth&) = delete;
    Csynth& operator=(const Csynth&) = delete;

    // Distributes the song (which must outlive the distribution), then calcdur and reset.
    void build(const Cmidfil& song);
    void reset();
    void calcdur();
    // Renders and writes one block; false once the song's end has been rendered and drained.
    // Also true when it stops because abortflag is set.
    bool rndblk();
    void finish();

    double getelapsed() const { return elapsed.load(std::memory_order_relaxed); }
    double getduration() const { return duration.load(std::memory_order_relaxed); }
    int percent() const;

    Crendctx& ctx;
    Cevlist tempos;
    std::unique_ptr<Cchanel> chans[nchans];
    uint32_t endtick = 0;
    double curtick = 0;
    double tempo = 0;  // µs per quarter, adjusted
    uint16_t division = 0;
    const Cmidfil* song = nullptr;
    Cevnode* tcur = nullptr;
    // Threads that render a slice (1: the calling thread alone); from the settings at build.
    int threads() const;

private:
    // n frames of every channel from mix frame p on, slice by slice; tail: the channels' voices
    // only (their messages are all dispatched).
    void span(uint32_t p, uint32_t n, bool tail);
    // Adds the lanes' waiting slice into the mix buffers at frame at.
    void sumpend(uint32_t at, uint32_t n);
    float* laneset(int c, int set);
    // The output stage takes a slice's frames while the channels render the next slice (a task
    // beside theirs): the frames still waiting, written out at once by flushout.
    void flushout();
    bool overlap = false;
    uint32_t pendat = 0, pendn = 0;
    uint64_t blockat = 0;  // frames of the rendering before the current block
    Cvocpool pool;
    struct Cfree {
        void operator()(float* p) const { std::free(p); }
    };
    // Zeroed by the system as it is first touched: the lanes of channels a song never uses cost
    // no memory.
    std::unique_ptr<float[], Cfree> lanemem;
    std::unique_ptr<Crendctx> lanes[nchans];
    std::unique_ptr<Cworkers> workers;
    static constexpr int outtask = nchans;  // the output stage's task beside the channels'
    int active[nchans + 1] = {};
    float cost[nchans + 1] = {};  // seconds each task takes, smoothed over the slices it ran in
    static constexpr int maxthreads = 64;
    // Slices are shared only when their tasks take this long together (seconds), and none of them
    // more than this share of it.
    static constexpr float minshare = 1.0e-3f, maxtask = 0.75f;
    int owner[nchans + 1] = {};   // the thread that ran each task last
    int split[maxthreads + 1] = {};
    void share(int k);
    // Each lane renders into one of two sets of mix buffers (cur) while the other holds the slice
    // before, waiting to be summed (its pairs in pend), which clears them; stale pairs were written
    // and never summed (a rendering started over) and are cleared before their next use.
    int cur[nchans] = {};
    uint8_t pend[nchans] = {};
    uint8_t stale[nchans][2] = {};
    Cchanel* chanptr[nchans] = {};

    std::atomic<double> elapsed{0};
    std::atomic<double> duration{0};

    int adj() const;
    void settempo(double t);
    void addelapsed(double us) { elapsed.store(getelapsed() + us, std::memory_order_relaxed); }
};

// The worker procedure: builds the song into the synthesizer, renders it into ctx.sink and
// reports progress and done to the listener (may be null). Returns 0, or -1 without rendering
// when the tempo adjustment is refused (done is still reported).
int rndwork(Csynth& syn, const Cmidfil& song, Crndlis* lis);
