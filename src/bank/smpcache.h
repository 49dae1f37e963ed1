// Loads sample data on demand and keeps it resident within a byte budget.
#pragma once
#include <cstdint>
#include <list>

struct Csample;

class Csmpcache {
public:
    // budget 0: the machine's total physical memory.
    explicit Csmpcache(uint64_t budget = 0);
    ~Csmpcache();
    Csmpcache(const Csmpcache&) = delete;
    Csmpcache& operator=(const Csmpcache&) = delete;

    // Makes s.data resident (length + 23 values) and stamps last use. A sample that cannot be
    // read becomes resident as silence; with verbose a "Sample:%s" box says so. Never null.
    // A length raised after loading loads the sample again at the new size. Should not even
    // address space be left for the buffer, length becomes 0 (only the silent tail): callers
    // bound their reads by s.length after this call.
    int16_t* getsmp(Csample& s, bool verbose);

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
};

// The process-wide cache, built on first use with the total physical memory as budget.
Csmpcache& smpcache();
