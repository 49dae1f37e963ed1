// Loads sample data on demand and keeps it resident within a byte budget. One cache may serve a
// converter's worker, a live synthesizer and its loader at once: its lists are guarded, a sample
// is read from the file outside the lock, and while a live synthesizer holds the cache no buffer
// is freed (a voice on another thread may be reading it).
#pragma once
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "bank/sf2file.h"

struct Csample;

class Csmpcache {
public:
    // budget 0: a quarter of the machine's physical memory.
    explicit Csmpcache(uint64_t budget = 0);
    ~Csmpcache();
    Csmpcache(const Csmpcache&) = delete;
    Csmpcache& operator=(const Csmpcache&) = delete;

    // Makes s.data resident (length + 23 values) and stamps last use. A sample that cannot be
    // read becomes resident as silence; with verbose a "Sample:%s" box says so. Never null.
    // A length raised after loading loads the sample again at the new size. Coded data that
    // runs out before length keeps only the frames it held, and length never again goes beyond
    // them (so a damaged length field costs no memory). Should not even
    // address space be left for the buffer, length becomes 0 (only the silent tail): callers
    // bound their reads by s.length after this call.
    // On a thread marked realtime it never reads a file nor waits for the lock: a sample that
    // is not resident (or a lock held elsewhere) gives null, and the voice stays silent.
    // want: a length the caller needs (raised under the lock, for voices on several threads).
    // frames: the frames the returned buffer holds (s.reslen, read under the lock). A voice reads
    // that buffer, not s.data, which another thread may replace: whoever renders holds the cache
    // meanwhile, so that a buffer let go stays until the release.
    int16_t* getsmp(Csample& s, bool verbose, uint32_t want = 0, uint32_t* frames = nullptr);
    // getsmp without the box, for a loader making samples resident ahead of their notes.
    void preload(Csample& s) { getsmp(s, false); }

    // Marks the calling thread as a live synthesizer's render thread (or not).
    static void realtime(bool on);
    // While held (counted), buffers that leave the cache are kept until the last release.
    void hold();
    void release();

    // Drops the entries of the given samples (a bank going away); their data stays with them.
    void forget(const Csample* first, const Csample* last);
    void clear();

    uint64_t budget;
    uint64_t used = 0;
    // Most recently loaded first. Entries only refer to samples; banks own them.
    std::list<Csample*> entries;

private:
    void evict();
    void drop(Csample& s);
    void discard(Csmpbuf b);

    std::mutex m;
    int holds = 0;
    std::vector<Csmpbuf> kept;  // buffers dropped while held
};

// The process-wide cache, built on first use with the default budget.
Csmpcache& smpcache();
