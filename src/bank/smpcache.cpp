#include "bank/smpcache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/compsf.h"
#include "bank/filerd.h"
#include "bank/sf2file.h"
#include "bank/smpdec.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

Csmpcache::Csmpcache(uint64_t budget) : budget(budget ? budget : plat::totalmem()) {
    if (this->budget == 0) this->budget = UINT64_MAX;
}

Csmpcache::~Csmpcache() = default;

Csmpcache& smpcache() {
    // Never destroyed: banks held by other static objects may still forget their samples at exit.
    static Csmpcache* cache = new Csmpcache;
    return *cache;
}

void Csmpcache::evict() {
    // Oldest last use; among equals the first met from the head, i.e. the most recently loaded.
    auto pick = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if ((*it)->lastuse < (*pick)->lastuse) pick = it;
    Csample* s = *pick;
    s->data.reset();
    used = used > s->charged ? used - s->charged : 0;
    entries.erase(pick);
}

namespace {

// Plain or coded data into buf (need bytes, zeroed); false when the file could not supply it.
bool loaddata(const Csample& s, int16_t* buf, uint64_t need) {
    if (s.fh < 0) return false;
    uint64_t fsize = fdsize(s.fh);
    if (s.blksize == 0) {
        if (s.offset > fsize || need > fsize - s.offset) return false;
        if (preadall(s.fh, buf, static_cast<size_t>(need), s.offset)) return true;
        std::memset(buf, 0, static_cast<size_t>(need));
        return false;
    }
    if (s.offset > fsize || s.compsize > fsize - s.offset) return false;
    std::vector<uint8_t> coded(s.compsize);
    if (s.compsize > 0 && !preadall(s.fh, coded.data(), coded.size(), s.offset)) return false;
    csf::mask(coded.data(), coded.size(), s.offset);
    Csmpdec dec;
    dec.decode(coded.data(), coded.size(), s.blksize, buf, s.length);  // corrupt parts decode to silence
    return true;
}

}  // namespace

void Csmpcache::drop(Csample& s) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (*it == &s) {
            entries.erase(it);
            break;
        }
    used = used > s.charged ? used - s.charged : 0;
    s.data.reset();
}

int16_t* Csmpcache::getsmp(Csample& s, bool verbose) {
    // A voice may raise the length of a resident sample; load it again at the new size.
    if (s.data && s.length > s.reslen) drop(s);
    if (!s.data) {
        uint64_t need = s.need();
        while (!entries.empty() && need + used > budget) evict();
        // calloc: a zero-filled buffer whose untouched pages cost nothing, so even an absurd
        // length from a damaged file only reserves address space.
        auto* buf = static_cast<int16_t*>(std::calloc(static_cast<size_t>(need / 2), 2));
        if (!buf) {
            // Not even address space for it: keep a silent tail-only buffer the voice can read.
            s.length = 0;
            need = s.need();
            buf = static_cast<int16_t*>(std::calloc(smptail, 2));
        }
        s.data.reset(buf);
        s.reslen = s.length;
        s.charged = need;
        if (!loaddata(s, buf, need)) {
            if (verbose) plat::msgbox("Sample:" + s.nam(), "Error loading sample", plat::mbicon::error);
        } else if (s.blksize != 0) {
            std::memset(buf + s.length, 0, 2 * smptail);
        }
        used += need;
        entries.push_front(&s);
    }
    s.lastuse = static_cast<uint32_t>(plat::calsecs());
    return s.data.get();
}

void Csmpcache::forget(const Csample* first, const Csample* last) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (*it >= first && *it < last) {
            used = used > (*it)->charged ? used - (*it)->charged : 0;
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void Csmpcache::clear() {
    entries.clear();
    used = 0;
}
