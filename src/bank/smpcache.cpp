#include "bank/smpcache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/compsf.h"
#include "bank/filerd.h"
#include "bank/sf2file.h"
#include "bank/smpdec.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

// A quarter of the physical memory: enough for any real bank's samples, and damaged banks or many
// banks at once still leave the machine room.
Csmpcache::Csmpcache(uint64_t budget) : budget(budget ? budget : plat::totalmem() / 4) {
    if (this->budget == 0) this->budget = uint64_t{1} << 30;
}

Csmpcache::~Csmpcache() = default;

namespace {
thread_local bool rtthread = false;
}

void Csmpcache::realtime(bool on) { rtthread = on; }

void Csmpcache::hold() {
    std::lock_guard<std::mutex> lk(m);
    ++holds;
}

void Csmpcache::release() {
    std::vector<Csmpbuf> gone;
    {
        std::lock_guard<std::mutex> lk(m);
        if (holds > 0 && --holds == 0) gone.swap(kept);
    }
}

void Csmpcache::discard(Csmpbuf b) {
    if (b && holds > 0) kept.push_back(std::move(b));
}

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
    discard(std::move(s->data));
    used = used > s->charged ? used - s->charged : 0;
    entries.erase(pick);
}

namespace {

// Plain or coded data of length frames into buf (need bytes, zeroed); false when the file could
// not supply it. held: the frames coded data really held (length for plain data); the frames
// after them are left zero.
bool loaddata(const Csample& s, uint32_t length, int16_t* buf, uint64_t need, uint32_t& held) {
    held = length;
    if (s.fh < 0) return false;
    uint64_t fsize = fdsize(s.fh);
    if (s.blksize == 0) {
        // The zero values after the last frame come from the file where it has them.
        if (s.offset > fsize || 2 * static_cast<uint64_t>(length) > fsize - s.offset) return false;
        uint64_t take = std::min(need, fsize - s.offset);
        if (preadall(s.fh, buf, static_cast<size_t>(take), s.offset)) return true;
        std::memset(buf, 0, static_cast<size_t>(need));
        return false;
    }
    if (s.offset > fsize || s.compsize > fsize - s.offset) return false;
    std::vector<uint8_t> coded(s.compsize);
    if (s.compsize > 0 && !preadall(s.fh, coded.data(), coded.size(), s.offset)) return false;
    csf::mask(coded.data(), coded.size(), s.offset);
    Csmpdec dec;
    // Corrupt parts decode to silence; frames after the data are not written at all, so a length
    // far beyond the data costs no memory.
    dec.decode(coded.data(), coded.size(), s.blksize, buf, length, false);
    held = dec.got;
    return true;
}

}  // namespace

void leveltabs(const int16_t* buf, uint32_t len, std::vector<int16_t>& blk, std::vector<int16_t>& sfx) {
    const uint32_t nb = (len + pkblock - 1) / pkblock;
    blk.resize(nb);
    sfx.resize(nb);
    for (uint32_t b = 0; b < nb; ++b) {
        const uint32_t e = std::min(len, (b + 1) * pkblock);
        int pk = 0;
        for (uint32_t i = b * pkblock; i < e; ++i) pk = std::max(pk, std::abs(int(buf[i])));
        blk[b] = levelcb(pk);
    }
    int16_t least = INT16_MAX;
    for (uint32_t b = nb; b-- > 0;) sfx[b] = least = std::min(least, blk[b]);
}

int16_t levelcb(int peak) {
    // The margin covers a filter's overshoot beyond the largest sample value.
    constexpr int margin = 20;
    return peak <= 0 ? INT16_MAX : int16_t(std::floor(-200.0 * std::log10(peak / 32768.0)) - margin);
}

void Csmpcache::drop(Csample& s) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (*it == &s) {
            entries.erase(it);
            break;
        }
    used = used > s.charged ? used - s.charged : 0;
    discard(std::move(s.data));
}

int16_t* Csmpcache::getsmp(Csample& s, bool verbose, uint32_t want, uint32_t* frames) {
    std::unique_lock<std::mutex> lk(m, std::defer_lock);
    if (rtthread) {
        if (!lk.try_lock()) return nullptr;
        if (want > s.length) s.length = want;
        if (s.length > s.datalen) s.length = s.datalen;
        if (!s.data || s.length > s.reslen) return nullptr;
        s.lastuse = static_cast<uint32_t>(plat::calsecs());
        if (frames) *frames = s.reslen;
        return s.data.get();
    }
    lk.lock();
    if (want > s.length) s.length = want;
    if (s.length > s.datalen) s.length = s.datalen;
    // A voice may raise the length of a resident sample; load it again at the new size.
    if (s.data && s.length > s.reslen) drop(s);
    if (!s.data) {
        const uint32_t length = s.length;
        lk.unlock();
        uint64_t need = 2 * static_cast<uint64_t>(length) + 2 * smptail;
        uint32_t len = length;
        // calloc: a zero-filled buffer whose untouched pages cost nothing, so even an absurd
        // length from a damaged file only reserves address space.
        Csmpbuf buf(static_cast<int16_t*>(std::calloc(static_cast<size_t>(need / 2), 2)));
        if (!buf) {
            // Not even address space for it: keep a silent tail-only buffer the voice can read.
            len = 0;
            need = 2 * smptail;
            buf.reset(static_cast<int16_t*>(std::calloc(smptail, 2)));
        }
        uint32_t held = len;
        const bool ok = loaddata(s, len, buf.get(), need, held);
        const bool ranout = held < len;
        if (ranout) {
            // Coded data that ends early (a length field beyond it): only what it held stays.
            len = held;
            need = 2 * static_cast<uint64_t>(len) + 2 * smptail;
            if (auto* less = static_cast<int16_t*>(std::realloc(buf.get(), static_cast<size_t>(need)))) {
                (void)buf.release();
                buf.reset(less);
            }
        }
        if (ok && s.blksize != 0) std::memset(buf.get() + len, 0, 2 * smptail);
        std::vector<int16_t> blk, sfx;
        if (ok && s.sfxatt.empty()) leveltabs(buf.get(), len, blk, sfx);
        lk.lock();
        if (!s.data) {  // nobody else made it resident meanwhile
            if (s.sfxatt.empty() && !sfx.empty()) {
                s.blkatt = std::move(blk);
                s.sfxatt = std::move(sfx);
                s.pklen = len;
            }
            while (!entries.empty() && need + used > budget) evict();
            s.data = std::move(buf);
            if (ranout) s.datalen = len;
            if (len < length) s.length = len;
            s.reslen = len;
            s.charged = need;
            used += need;
            entries.push_front(&s);
            if (!ok && verbose) {
                lk.unlock();
                plat::msgbox("Sample:" + s.nam(), "Error loading sample", plat::mbicon::error);
                lk.lock();
            }
        }
    }
    s.lastuse = static_cast<uint32_t>(plat::calsecs());
    if (frames) *frames = s.reslen;
    return s.data.get();
}

void Csmpcache::forget(const Csample* first, const Csample* last) {
    std::lock_guard<std::mutex> lk(m);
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
    std::lock_guard<std::mutex> lk(m);
    entries.clear();
    used = 0;
}
