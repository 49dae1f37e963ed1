#include "video/cdgwr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t smallmax = 24;            // packets a change may take to be drawn where it is seen
constexpr int64_t lateslack = cdgrate / 75;  // what a player's frame hides
constexpr int64_t holdlag = cdgrate / 2;      // a change queued later than this waits for the next page
constexpr int64_t catchup = cdgrate / 2;      // how late that page may show the change it comes with
constexpr int64_t blankmin = cdgrate / 5;     // the empty screen between the first page and the next
constexpr int32_t ntiles = cdgrows * cdgcols;
constexpr size_t npix = static_cast<size_t>(cdgw) * cdgh;

// Colour-table entries 0..3 always show their kind, and between pages every pixel is on the entry
// of its kind (the first page's on 4..7, which show the same). A coming page moves the pixels it
// changes, unseen, to entries 8..15, one for each pair (kind now, kind after) and showing the kind
// now; the swap is one load of 8..15, after which they go home, unseen again. The usual pairs have
// entries that keep a tile's moves few: in by XOR 8, 12 or 13, home by 9, 14 or 15.
constexpr int8_t pairentry[16] = {
    -1, 8,  12, -1,  // back to edge, unsung
    9,  -1, 13, -1,  // edge to back, unsung
    -1, -1, -1, 10,  // unsung to sung
    14, 15, 11, -1,  // sung to back, edge, unsung
};

struct Cxorpk {
    uint8_t row = 0, col = 0, c0 = 0, c1 = 0;
    bool sung = false;
    uint8_t bits[cdgtileh] = {};
    int32_t tile() const { return row * cdgcols + col; }
};

using Cmoves = uint8_t[cdgtileh][cdgtilew];

// XOR packets moving each pixel of a tile by its delta d (0: stays). Every pixel moves once,
// straight to its new entry (passing through a third would show that one's colour): one packet
// for each distinct delta, or one for two deltas when every pixel moves.
void movepackets(uint8_t row, uint8_t col, const Cmoves& d, bool sung, std::vector<Cxorpk>& out) {
    bool has[16] = {};
    for (int32_t y = 0; y < cdgtileh; ++y)
        for (int32_t x = 0; x < cdgtilew; ++x) has[d[y][x]] = true;
    uint8_t vals[15];
    int32_t nv = 0;
    for (uint8_t v = 1; v < 16; ++v)
        if (has[v]) vals[nv++] = v;
    auto one = [&](uint8_t c0, uint8_t c1) {
        Cxorpk p;
        p.row = row;
        p.col = col;
        p.c0 = c0;
        p.c1 = c1;
        p.sung = sung;
        for (int32_t y = 0; y < cdgtileh; ++y)
            for (int32_t x = 0; x < cdgtilew; ++x)
                if (d[y][x] == c1) p.bits[y] |= static_cast<uint8_t>(0x20 >> x);
        out.push_back(p);
    };
    if (!has[0] && nv == 2) {
        one(vals[0], vals[1]);
        return;
    }
    for (int32_t k = 0; k < nv; ++k) one(0, vals[k]);
}

class Cplacer {
public:
    Cplacer(std::vector<uint8_t>& bytes, int64_t n) : bytes(bytes), used(static_cast<size_t>(n), 0), n(n) {}
    // The first free packet at or after p; n when there is none.
    int64_t freefrom(int64_t p) const {
        p = std::max<int64_t>(p, 0);
        while (p < n && used[static_cast<size_t>(p)]) ++p;
        return p;
    }
    bool isfree(int64_t p) const { return p >= 0 && p < n && !used[static_cast<size_t>(p)]; }
    void put(int64_t p, const Ccdgpkt& pk) {
        used[static_cast<size_t>(p)] = 1;
        std::memcpy(&bytes[static_cast<size_t>(p) * cdgpacket], pk.data(), cdgpacket);
        ++count;
    }
    int64_t size() const { return n; }
    int32_t count = 0;

private:
    std::vector<uint8_t>& bytes;
    std::vector<uint8_t> used;
    int64_t n;
};

Ccdgpkt xorpacket(const Cxorpk& p) { return cdg::tile(p.row, p.col, p.c0, p.c1, p.bits, true); }

void apply(Ccdgscreen& s, const Ccdgchange& c) {
    for (const Ctiledelta& t : c.tiles)
        for (int32_t y = 0; y < cdgtileh; ++y)
            for (int32_t x = 0; x < cdgtilew; ++x)
                s[static_cast<size_t>(t.row * cdgtileh + y) * cdgw + t.col * cdgtilew + x] ^= t.d[y][x];
}

size_t pixel(int32_t row, int32_t col, int32_t y, int32_t x) {
    return static_cast<size_t>(row * cdgtileh + y) * cdgw + col * cdgtilew + x;
}

// A page swap worked out: the entry of each pair, the moves before it and after.
struct Cswap {
    int8_t entry[16];
    std::vector<Cxorpk> in;    // unseen: each changing pixel to its pair's entry
    std::vector<Cxorpk> fix;   // pairs beyond the 8 entries: drawn where seen, after the swap
    uint32_t before[16], after[16];
    bool tidy = false;         // the entries need their colours before the pixels move in
    bool low = false;          // entries 4..7 (loaded with 0..7) instead of 8..15
    // The first page's pixels (on 4..7) turn background first, in one load of 0..7 of their own,
    // so that only those the new page needs move.
    bool blank = false;
    std::vector<Cxorpk> in2;   // the moves of those (and of their tiles), after it
    uint32_t blanked[16];
    // The new page only draws over background: a pixel of the first page moves by the same XOR as
    // one of the empty screen beside it (to an entry of its own), so that a tile takes no more
    // packets than over an empty screen.
    bool dup = false;
};

}  // namespace

int64_t cdgpackets(double us) { return std::max<int64_t>(0, std::llround(us * cdgrate / 1e6)); }

Ccdgplan plancdg(Cevnode* head, uint16_t division, int64_t packets, const std::vector<std::string>& titles,
                 const std::vector<std::string>& info, double titleend, const Ccdgopts& o) {
    Ccdgplan plan;
    const int64_t n = std::max<int64_t>(packets, 8);
    plan.packets = n;
    plan.bytes.assign(static_cast<size_t>(n) * cdgpacket, 0);

    Clyrcdg host(head, division, o.cell);
    host.sethold(o.held);
    const bool hastitle = !titles.empty() || !info.empty();
    Ccdgscreen title;
    int64_t tend = 0;
    if (hastitle) {
        title = cdgtitlepage(titles, info, std::clamp(o.cell, cdgmincell, cdgmaxcell));
        tend = std::clamp<int64_t>(cdgpackets(titleend), 0, n);
    }
    std::vector<Ccdgchange> changes = host.changes(n, hastitle ? &title : nullptr, tend);

    Cplacer pl(plan.bytes, n);
    const uint32_t kinds[4] = {o.colours.back, o.edge, o.colours.unsung, o.colours.sung};
    uint32_t table[16];
    for (int i = 0; i < 16; ++i) table[i] = kinds[i & 3];
    pl.put(0, cdg::memorypreset(0));
    pl.put(1, cdg::border(0));
    pl.put(2, cdg::loadcolours(table, false));
    pl.put(3, cdg::loadcolours(table, true));

    Ccdgscreen pic(npix, cdgback);   // what is shown
    Ccdgscreen ent(npix, 0);         // each pixel's entry
    Ccdgscreen want(npix, cdgback);  // the picture as the song has it by now
    // Every packet on a tile goes after the unseen moves planned on it before (and those after
    // everything before), so that each pixel's moves come in the order they were worked out.
    std::vector<int64_t> lastany(ntiles, 3), lasthid(ntiles, 3);
    int64_t window = 4;              // where a coming page may next be moved in
    int64_t lastswap = 0, fifo = 4;
    std::vector<size_t> held;        // changes of a page left out, shown with the next one
    std::vector<int64_t> seenat(changes.size(), 0);
    std::vector<int64_t> sungat(changes.size(), 0);  // when its text turning sung is in
    std::vector<Cxorpk> pk;
    std::vector<uint8_t> trial(static_cast<size_t>(n), 0);
    std::vector<int64_t> marked;
    std::vector<uint8_t> away(ntiles, 0);  // tiles with pixels not yet home after a swap
    int64_t hfree = 3;               // the last packet moving a pixel home from entries 8..15
    int64_t openedby = -1;           // the last packet drawing the opening page
    auto place = [&](int64_t q, const Cxorpk& p, bool hidden) {
        pl.put(q, xorpacket(p));
        const int32_t t = p.tile();
        // A change drawn on a tile with pixels away takes them home in the same packets.
        if (away[static_cast<size_t>(t)]) hfree = std::max(hfree, q);
        lastany[static_cast<size_t>(t)] = std::max(lastany[static_cast<size_t>(t)], q);
        if (hidden) lasthid[static_cast<size_t>(t)] = std::max(lasthid[static_cast<size_t>(t)], q);
    };
    // The entry a pixel on entry e goes to for kind k: its own half of 0..7 (4..7 hold the first
    // page), from 8..15 home.
    bool group4 = false, blank4 = false;  // the first page is on 4..7; they show background
    auto stray = [&](uint8_t e) { return e >= 8 || (blank4 && e >= 4); };
    auto target = [&](uint8_t e, uint8_t k) { return static_cast<uint8_t>((stray(e) ? 0 : e & 4) | k); };
    // The moves that take a tile's pixels home, placed before anything else is drawn on it.
    auto homepackets = [&](int32_t t, std::vector<Cxorpk>& out) {
        Cmoves d = {};
        for (int32_t y = 0; y < cdgtileh; ++y)
            for (int32_t x = 0; x < cdgtilew; ++x) {
                const size_t i = pixel(t / cdgcols, t % cdgcols, y, x);
                d[y][x] = static_cast<uint8_t>(stray(ent[i]) ? ent[i] ^ pic[i] : 0);
            }
        movepackets(static_cast<uint8_t>(t / cdgcols), static_cast<uint8_t>(t % cdgcols), d, false, out);
    };
    auto gohome = [&](int32_t t) {
        if (!away[static_cast<size_t>(t)]) return;
        std::vector<Cxorpk> v;
        homepackets(t, v);
        int64_t q = std::max(window, lastany[static_cast<size_t>(t)] + 1) - 1;
        for (const Cxorpk& p : v) {
            q = pl.freefrom(q + 1);
            if (q >= n) break;
            place(q, p, true);
            hfree = std::max(hfree, q);
        }
        for (int32_t y = 0; y < cdgtileh; ++y)
            for (int32_t x = 0; x < cdgtilew; ++x) {
                const size_t i = pixel(t / cdgcols, t % cdgcols, y, x);
                if (stray(ent[i])) ent[i] = pic[i];
            }
        away[static_cast<size_t>(t)] = 0;
    };
    // A change drawn where it is seen: every pixel straight to its new kind's entry.
    // Pixels of its tiles still away go home in the same packets (those of a syllable's tiles go
    // first instead, so that it turns in one packet a tile).
    auto shownpackets = [&](const Ccdgchange& c, std::vector<Cxorpk>& out) {
        for (const Ctiledelta& t : c.tiles) {
            Cmoves d = {};
            for (int32_t y = 0; y < cdgtileh; ++y)
                for (int32_t x = 0; x < cdgtilew; ++x) {
                    const size_t i = pixel(t.row, t.col, y, x);
                    d[y][x] = static_cast<uint8_t>(ent[i] ^ target(ent[i], pic[i] ^ t.d[y][x]));
                }
            movepackets(t.row, t.col, d, t.sung, out);
        }
    };
    auto shown = [&](const Ccdgchange& c) {
        apply(pic, c);
        for (const Ctiledelta& t : c.tiles) {
            for (int32_t y = 0; y < cdgtileh; ++y)
                for (int32_t x = 0; x < cdgtilew; ++x) {
                    const size_t i = pixel(t.row, t.col, y, x);
                    ent[i] = target(ent[i], pic[i]);
                }
            away[static_cast<size_t>(t.row * cdgcols + t.col)] = 0;
        }
    };
    auto packetsof = [&](const Ccdgchange& c) {
        std::vector<Cxorpk> v;
        shownpackets(c, v);
        return v.size();
    };
    auto worksout = [&](Cswap& w, bool blank) {
        w.blank = blank;
        auto first = [&](size_t i) { return w.blank && ent[i] >= 4 && ent[i] < 8; };
        auto was = [&](size_t i) { return first(i) ? static_cast<uint8_t>(cdgback) : pic[i]; };
        int64_t pairs[16] = {};
        for (size_t i = 0; i < npix; ++i)
            if (was(i) != want[i]) ++pairs[was(i) << 2 | want[i]];
        bool taken[16] = {};
        std::fill(std::begin(w.entry), std::end(w.entry), -1);
        // The first page comes over an empty screen: its pixels move to 4..7 and stay there, and
        // entries 8..15 are free at once for the next page.
        w.low = plan.pages == 0;
        for (size_t i = 0; i < npix && w.low; ++i)
            if (pic[i] != want[i] && (pic[i] != cdgback || ent[i] != 0)) w.low = false;
        // More than 8 pairs cannot change in one load: those of the fewest pixels are drawn after.
        std::vector<int> order, rest;
        for (int p = 0; p < 16; ++p)
            if (pairs[p]) order.push_back(p);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pairs[a] > pairs[b]; });
        if (order.size() > 8) order.resize(8);
        for (int p : order) {
            if (w.low) {
                w.entry[p] = static_cast<int8_t>(4 | (p & 3));
            } else if (pairentry[p] >= 0) {
                w.entry[p] = pairentry[p];
                taken[pairentry[p]] = true;
            } else {
                rest.push_back(p);
            }
        }
        for (int p : rest)
            for (int8_t e = 8; e < 16; ++e)
                if (!taken[e]) {
                    w.entry[p] = e;
                    taken[e] = true;
                    break;
                }
        std::copy(std::begin(table), std::end(table), w.before);
        std::copy(std::begin(table), std::end(table), w.after);
        for (int p = 0; p < 16; ++p)
            if (w.entry[p] >= 0) {
                w.before[w.entry[p]] = kinds[p >> 2];
                w.after[w.entry[p]] = kinds[p & 3];
            }
        w.dup = false;
        if (w.blank) {
            // Entries for the new kinds such that none of them XOR (4 | a first-page kind under
            // that new kind) meets another.
            bool over[4][4] = {};  // [first-page kind][new kind]
            bool only = true;
            for (size_t i = 0; i < npix; ++i) {
                if (was(i) == want[i]) continue;
                if (was(i) != cdgback) only = false;
                if (first(i)) over[ent[i] & 3][want[i]] = true;
            }
            int8_t base[4] = {-1, -1, -1, -1};
            auto fill = [&](auto&& self, uint8_t nk, bool (&used)[16]) -> bool {
                if (nk == 4) return true;
                if (!pairs[cdgback << 2 | nk]) return self(self, static_cast<uint8_t>(nk + 1), used);
                for (int8_t b = 8; b < 16; ++b) {
                    std::vector<int8_t> mine = {b};
                    for (uint8_t k = 1; k < 4; ++k)
                        if (over[k][nk]) mine.push_back(static_cast<int8_t>(b ^ 4 ^ k));
                    bool ok = true;
                    for (int8_t e : mine) ok = ok && !used[e];
                    if (!ok) continue;
                    for (int8_t e : mine) used[e] = true;
                    base[nk] = b;
                    if (self(self, static_cast<uint8_t>(nk + 1), used)) return true;
                    for (int8_t e : mine) used[e] = false;
                }
                return false;
            };
            bool used[16] = {};
            if (only && fill(fill, 1, used)) {
                w.dup = true;
                std::copy(std::begin(table), std::end(table), w.before);
                std::copy(std::begin(table), std::end(table), w.after);
                for (uint8_t nk = 1; nk < 4; ++nk) {
                    if (base[nk] < 0) continue;
                    w.entry[cdgback << 2 | nk] = base[nk];
                    for (uint8_t k = 0; k < 4; ++k)
                        if (k == 0 || over[k][nk]) {
                            const int8_t e = static_cast<int8_t>(k == 0 ? base[nk] : base[nk] ^ 4 ^ k);
                            w.before[e] = kinds[cdgback];
                            w.after[e] = kinds[nk];
                        }
                }
            }
        }
        const int half = w.low ? 0 : 8;
        w.tidy = !std::equal(w.before + half, w.before + half + 8, table + half);
        std::copy(std::begin(table), std::end(table), w.blanked);
        std::fill(w.blanked + 4, w.blanked + 8, kinds[cdgback]);
        w.in.clear();
        w.in2.clear();
        w.fix.clear();
        for (int32_t r = 0; r < cdgrows; ++r)
            for (int32_t col = 0; col < cdgcols; ++col) {
                Cmoves d = {}, d2 = {}, f = {};
                bool any = false, any2 = false, late = false;
                bool after = false;  // the whole tile after the blank load
                for (int32_t y = 0; y < cdgtileh && w.dup; ++y)
                    for (int32_t x = 0; x < cdgtilew; ++x) {
                        const size_t i = pixel(r, col, y, x);
                        after = after || (first(i) && want[i] != cdgback);
                    }
                for (int32_t y = 0; y < cdgtileh; ++y)
                    for (int32_t x = 0; x < cdgtilew; ++x) {
                        const size_t i = pixel(r, col, y, x);
                        if (was(i) == want[i]) continue;
                        const int8_t e = w.entry[was(i) << 2 | want[i]];
                        const uint8_t from = stray(ent[i]) ? pic[i] : ent[i];  // where it is once home
                        if (w.dup) {
                            (after ? d2 : d)[y][x] = static_cast<uint8_t>(e ^ (first(i) ? 0 : from));
                            (after ? any2 : any) = true;
                        } else if (e >= 0 && first(i)) {
                            d2[y][x] = static_cast<uint8_t>(e ^ from);
                            any2 = true;
                        } else if (e >= 0) {
                            d[y][x] = static_cast<uint8_t>(e ^ from);
                            any = true;
                        } else {
                            f[y][x] = static_cast<uint8_t>(from ^ (first(i) ? want[i] : target(from, want[i])));
                            late = true;
                        }
                    }
                if (any) movepackets(static_cast<uint8_t>(r), static_cast<uint8_t>(col), d, false, w.in);
                if (any2) movepackets(static_cast<uint8_t>(r), static_cast<uint8_t>(col), d2, false, w.in2);
                if (late) movepackets(static_cast<uint8_t>(r), static_cast<uint8_t>(col), f, false, w.fix);
            }
        // Tiles free earliest first.
        auto byfree = [&](const Cxorpk& a, const Cxorpk& b) {
            return lastany[static_cast<size_t>(a.tile())] < lastany[static_cast<size_t>(b.tile())];
        };
        std::stable_sort(w.in.begin(), w.in.end(), byfree);
        std::stable_sort(w.in2.begin(), w.in2.end(), byfree);
    };
    // Where the moves of a swap would go (not yet placed): the packets of the colour load before
    // (or -1), of each move, and of the swap.
    struct Cwhere {
        int64_t tidy = -1, swap = 0, blank = -1;
        std::vector<int64_t> in, in2;
    };
    auto trialfree = [&](int64_t p) {
        p = pl.freefrom(p);
        while (p < n && trial[static_cast<size_t>(p)]) p = pl.freefrom(p + 1);
        return p;
    };
    auto mark = [&](int64_t p) {
        if (p < n) {
            trial[static_cast<size_t>(p)] = 1;
            marked.push_back(p);
        }
    };
    auto where = [&](const Cswap& w, int64_t due) {
        Cwhere at;
        int64_t gone = hfree;
        std::vector<Cxorpk> v;
        for (int32_t t = 0; t < ntiles; ++t) {
            if (!away[static_cast<size_t>(t)]) continue;
            v.clear();
            homepackets(t, v);
            int64_t q = std::max(window, lastany[static_cast<size_t>(t)] + 1) - 1;
            for (size_t k = 0; k < v.size(); ++k) {
                q = trialfree(q + 1);
                mark(q);
                gone = std::max(gone, q);
            }
        }
        int64_t floor = std::max(window, gone + 1);
        if (w.tidy) {
            at.tidy = trialfree(floor);
            mark(at.tidy);
            floor = at.tidy + 1;
        }
        int64_t last = floor - 1;
        for (const Cxorpk& p : w.in) {
            const int64_t q = trialfree(std::max(floor, lastany[static_cast<size_t>(p.tile())] + 1));
            mark(q);
            at.in.push_back(q);
            last = std::max(last, q);
        }
        at.swap = -1;
        if (w.blank) {
            // The empty screen as short as can be: the blank load, the moves after it and the swap
            // in the last free packets by its time.
            std::vector<int64_t> slots;
            const size_t need = w.in2.size() + 2;
            for (int64_t s = std::min(due, n - 1); s >= floor && slots.size() < need; --s)
                if (pl.isfree(s) && !trial[static_cast<size_t>(s)]) slots.push_back(s);
            std::reverse(slots.begin(), slots.end());
            bool fits = slots.size() == need && slots.back() > last;
            // An empty screen for a moment at least (not two loads in a row showing a half-swap).
            if (fits && slots.back() - slots.front() < blankmin) {
                int64_t b = slots.back() - blankmin;
                while (b >= floor && !(pl.isfree(b) && !trial[static_cast<size_t>(b)])) --b;
                if (b >= floor)
                    slots.front() = b;
                else
                    fits = false;
            }
            for (size_t k = 0; fits && k < w.in2.size(); ++k)
                fits = slots[k + 1] > lastany[static_cast<size_t>(w.in2[k].tile())];
            if (!fits) {
                slots.clear();
                int64_t q = trialfree(std::max(floor, last + 1));
                slots.push_back(q);
                mark(q);
                last = std::max(last, q + blankmin - 1);
                for (const Cxorpk& p : w.in2) {
                    q = trialfree(std::max(slots.front() + 1, lastany[static_cast<size_t>(p.tile())] + 1));
                    mark(q);
                    slots.push_back(q);
                    last = std::max(last, q);
                }
                slots.push_back(trialfree(last + 1));
            }
            at.blank = slots.front();
            at.in2.assign(slots.begin() + 1, slots.end() - 1);
            at.swap = slots.back();
        } else {
            for (int64_t s = std::min(due, n - 1); s > last; --s)
                if (pl.isfree(s) && !trial[static_cast<size_t>(s)]) {
                    at.swap = s;
                    break;
                }
            if (at.swap < 0) at.swap = trialfree(last + 1);
        }
        for (int64_t p : marked) trial[static_cast<size_t>(p)] = 0;
        marked.clear();
        return at;
    };
    // Whether a new page can be moved in unseen before it is due; a change that cannot is drawn
    // where it is seen instead.
    auto prepares = [&](int64_t due) {
        Cswap w;
        worksout(w, false);
        int64_t swap = where(w, due).swap;
        if (swap > due && group4 && !blank4) {
            worksout(w, true);
            swap = std::min(swap, where(w, due).swap);
        }
        return swap <= due;
    };

    // A syllable that turns with new lines elsewhere on the page, when the page cannot be ready in
    // time: the syllable's line comes now, the other lines as a page of their own a little later (in
    // time for their own syllables), rather than all of it late or drawn over the old lines.
    auto splitsung = [&](size_t e) {
        Ccdgchange& c = changes[e];
        const int32_t r0 = c.sungbox.top / cdgtileh - 1, r1 = (c.sungbox.bottom - 1) / cdgtileh + 1;
        Ccdgchange rest;
        rest.box = c.box;
        rest.highlight = false;
        auto mine = std::stable_partition(c.tiles.begin(), c.tiles.end(),
                                          [&](const Ctiledelta& t) { return t.row >= r0 && t.row <= r1; });
        if (mine == c.tiles.begin() || mine == c.tiles.end()) return;
        rest.tiles.assign(mine, c.tiles.end());
        c.tiles.erase(mine, c.tiles.end());
        c.highlight = std::all_of(c.tiles.begin(), c.tiles.end(), [](const Ctiledelta& t) { return t.sung; });
        c.box = c.sungbox;
        std::vector<uint8_t> touched(ntiles, 0);
        for (const Ctiledelta& t : rest.tiles) touched[static_cast<size_t>(t.row * cdgcols + t.col)] = 1;
        rest.at = std::min(c.at + cdgrate / 2, n - 1);
        size_t pos = e + 1;
        for (; pos < changes.size() && changes[pos].at < rest.at; ++pos)
            if (std::any_of(changes[pos].tiles.begin(), changes[pos].tiles.end(), [&](const Ctiledelta& t) {
                    return touched[static_cast<size_t>(t.row * cdgcols + t.col)] != 0;
                })) {
                rest.at = changes[pos].at;
                break;
            }
        rest.at = std::max(rest.at, c.at + 1);
        changes.insert(changes.begin() + long(pos), std::move(rest));
        seenat.insert(seenat.begin() + long(pos), 0);
        sungat.insert(sungat.begin() + long(pos), 0);
    };

    // New lines over sung ones that cannot be made ready unseen by their time wait, unseen, until
    // their tiles are next needed (at most two seconds) instead of being drawn over the old lines.
    auto defer = [&](size_t e) {
        Ccdgchange& c = changes[e];
        std::vector<uint8_t> touched(ntiles, 0);
        for (const Ctiledelta& t : c.tiles) touched[static_cast<size_t>(t.row * cdgcols + t.col)] = 1;
        const int64_t cap = c.at + 2 * cdgrate;
        size_t pos = e + 1;
        for (; pos < changes.size() && changes[pos].at < cap; ++pos)
            if (std::any_of(changes[pos].tiles.begin(), changes[pos].tiles.end(), [&](const Ctiledelta& t) {
                    return touched[static_cast<size_t>(t.row * cdgcols + t.col)] != 0;
                }))
                break;
        if (pos == e + 1) return false;
        c.at = pos < changes.size() ? std::min(changes[pos].at, cap) : std::min(cap, n - 1);
        c.at = std::max(c.at, changes[pos - 1].at);
        c.deferred = true;
        std::rotate(changes.begin() + long(e), changes.begin() + long(e) + 1, changes.begin() + long(pos));
        return true;
    };

    for (size_t e = 0; e < changes.size(); ++e) {
        if (e > 0 && held.empty() && !o.naive && !changes[e].highlight && !changes[e].deferred &&
            changes[e].tiles.size() > smallmax) {
            const Ccdgchange& whole = changes[e];
            apply(want, whole);
            const bool ready = prepares(whole.at);
            apply(want, whole);
            if (!ready && whole.sings) splitsung(e);
            if (!ready && !changes[e].sings && !changes[e].notbefore && defer(e)) {
                --e;
                continue;
            }
        }
        const Ccdgchange& c = changes[e];
        ++plan.changes;
        pk.clear();
        for (const Ctiledelta& t : c.tiles)
            if (t.sung) gohome(t.row * cdgcols + t.col);
        shownpackets(c, pk);
        int64_t& seen = seenat[e];
        seen = c.at;
        if (o.naive) {
            // Each change when it falls due, after whatever is still queued.
            apply(want, c);
            std::vector<int64_t> at;
            for (const Cxorpk& p : pk) {
                const int64_t q = pl.freefrom(std::max(c.at, fifo));
                if (q >= n) break;
                place(q, p, false);
                fifo = q + 1;
                at.push_back(q);
            }
            if (!at.empty()) seen = c.highlight ? at[at.size() / 2] : at.back();
            sungat[e] = seen;
            shown(c);
            continue;
        }
        apply(want, c);
        // Lyrics due in the song's first second start it: their page is drawn at once where it is
        // seen, over the empty screen, its first line first, rather than prepared unseen and shown late.
        const bool opening = e == 0 && !hastitle && c.at < cdgrate;
        if ((e > 0 || opening) && held.empty() && (opening || pk.size() <= smallmax || !prepares(c.at))) {
            if (!opening && !c.highlight && pk.size() > smallmax) ++plan.overdrawn;
            // What is not a syllable turning sung (new lines over sung ones) is drawn in the free
            // packets just before its time, so that it holds back no syllable after it.
            std::vector<Cxorpk> early;
            int64_t seenearly = c.at;
            if (!c.highlight) {
                auto mid = std::stable_partition(pk.begin(), pk.end(), [](const Cxorpk& p) { return p.sung; });
                early.assign(mid, pk.end());
                pk.erase(mid, pk.end());
                if (opening) {
                    // Its tiles in the order the syllables on them are sung, the rest after.
                    std::vector<int64_t> need(ntiles, n);
                    for (size_t f = e + 1; f < changes.size() && changes[f].at < cdgrate * 10; ++f)
                        for (const Ctiledelta& t : changes[f].tiles) {
                            int64_t& x = need[static_cast<size_t>(t.row * cdgcols + t.col)];
                            x = std::min(x, changes[f].at);
                        }
                    std::stable_sort(early.begin(), early.end(), [&](const Cxorpk& a, const Cxorpk& b) {
                        return need[static_cast<size_t>(a.tile())] < need[static_cast<size_t>(b.tile())];
                    });
                }
                // The latest free packets before its time, each after what was moved unseen on its
                // tile; those that find none go after.
                // In their order (a line drawn from its start), so from the last one back; never
                // before what is drawn on the tile already (a syllable still to turn).
                auto lo = [&](const Cxorpk& p) {
                    return std::max({window, lastany[static_cast<size_t>(p.tile())] + 1, c.notbefore ? c.at : 0});
                };
                std::vector<int64_t> before(early.size(), -1);
                std::vector<size_t> after;
                int64_t b = c.at - 1;
                for (size_t i = early.size(); i-- > 0;) {
                    int64_t x = b;
                    while (x >= lo(early[i]) && !pl.isfree(x)) --x;
                    if (x >= lo(early[i])) {
                        before[i] = x;
                        b = x - 1;
                    } else {
                        after.push_back(i);
                    }
                }
                std::reverse(after.begin(), after.end());
                int64_t q = std::max<int64_t>(c.at, window) - 1;
                for (size_t i : after) {
                    // The opening page leaves every other packet to the syllables sung while it comes.
                    q = pl.freefrom(std::max(q + (opening ? 2 : 1), lo(early[i])));
                    before[i] = q;
                }
                if (opening) openedby = q;
                int64_t last = -1;
                for (size_t i = 0; i < before.size(); ++i)
                    if (before[i] >= 0 && before[i] < n) {
                        place(before[i], early[i], false);
                        last = std::max(last, before[i]);
                    }
                if (last >= 0) seenearly = last;
            }
            // A sweep from left to right whose middle falls on the change's time.
            std::stable_sort(pk.begin(), pk.end(), [](const Cxorpk& a, const Cxorpk& b) { return a.col < b.col; });
            int64_t q = std::max<int64_t>(c.at - static_cast<int64_t>(pk.size() / 2), 4) - 1;
            std::vector<int64_t> at;
            for (size_t i = 0; i < pk.size(); ++i) {
                const size_t t = static_cast<size_t>(pk[i].tile());
                // A syllable on the opening page turns once its tile is drawn.
                const int64_t drawn = c.at <= openedby ? lastany[t] : lasthid[t];
                q = pl.freefrom(std::max({q + 1, drawn + 1, away[t] ? window : 0}));
                if (q >= n) break;
                at.push_back(q);
            }
            // More syllables than packets: rather than queue them later and later, hold them for the
            // next page, which shows them all at once.
            if (c.highlight && !at.empty() && at[at.size() / 2] > c.at + holdlag) {
                held.push_back(e);
                continue;
            }
            for (size_t i = 0; i < at.size(); ++i) place(at[i], pk[i], false);
            if (!at.empty()) seen = std::max(at[at.size() / 2], lastswap);
            sungat[e] = seen;
            if (!early.empty()) seen = at.empty() ? seenearly : std::max(seen, seenearly);
            if (at.empty()) sungat[e] = seen;
            shown(c);
        } else {
            // A new page: its pixels moved unseen to entries 8..15, then shown by one colour load.
            for (int32_t t = 0; t < ntiles; ++t) gohome(t);
            // The first page goes blank before the next one comes only when that one would be late
            // or not whole otherwise.
            Cswap w;
            worksout(w, false);
            Cwhere at = where(w, c.at);
            // (Not the credit: the empty screen would show before its time.)
            if ((at.swap > c.at || !w.fix.empty()) && group4 && !blank4 && !c.notbefore) {
                Cswap b;
                worksout(b, true);
                const Cwhere bat = where(b, c.at);
                if (b.fix.size() < w.fix.size() || (b.fix.size() == w.fix.size() && bat.swap < at.swap)) {
                    w = std::move(b);
                    at = bat;
                }
            }
            // Where the drawing would end. When that is after the next page is due, this page is
            // left out (its changes come with the next one): fewer pages, never a growing delay.
            const int64_t end = at.swap;
            if (!held.empty()) {
                // Behind already: the changes wait until one page can show them no later than this.
                if (end > c.at + catchup) {
                    held.push_back(e);
                    continue;
                }
            } else if (end > c.at + lateslack) {
                size_t j = e + 1;
                while (j < changes.size() && (changes[j].highlight || packetsof(changes[j]) <= smallmax)) ++j;
                if (j < changes.size() && changes[j].at <= end) {
                    held.push_back(e);
                    ++plan.skipped;
                    continue;
                }
            }
            if (at.tidy >= 0 && at.tidy < n) pl.put(at.tidy, cdg::loadcolours(w.before, !w.low));
            for (size_t i = 0; i < w.in.size(); ++i)
                if (at.in[i] < n) place(at.in[i], w.in[i], true);
            if (w.blank && at.blank < n) {
                pl.put(at.blank, cdg::loadcolours(w.blanked, false));
                for (size_t i = 0; i < w.in2.size(); ++i)
                    if (at.in2[i] < n) place(at.in2[i], w.in2[i], true);
            }
            const int64_t s = at.swap;
            if (s < n) pl.put(s, cdg::loadcolours(w.after, !w.low));
            std::copy(std::begin(w.after), std::end(w.after), table);
            if (w.blank) std::fill(table + 4, table + 8, kinds[cdgback]);
            for (size_t i = 0; i < npix; ++i) {
                const bool first = w.blank && ent[i] >= 4 && ent[i] < 8;
                const uint8_t from = first ? static_cast<uint8_t>(cdgback) : pic[i];
                if (from == want[i]) continue;
                const int8_t x = w.entry[from << 2 | want[i]];
                if (w.dup)
                    ent[i] = static_cast<uint8_t>(first ? ent[i] ^ x : x);
                else
                    ent[i] = x >= 0 ? static_cast<uint8_t>(x) : first ? want[i] : target(ent[i], want[i]);
            }
            if (w.low) group4 = true;
            if (w.blank) blank4 = true;
            // Pairs beyond the entries, drawn as soon as can be.
            int64_t q = s;
            for (const Cxorpk& p : w.fix) {
                q = pl.freefrom(std::max(q + 1, lastany[static_cast<size_t>(p.tile())] + 1));
                if (q >= n) break;
                place(q, p, false);
            }
            if (!w.fix.empty()) ++plan.torn;
            // Home again (unseen: each entry now shows the kind after), each tile just before it is
            // next drawn on, or before the next page needs the entries.
            for (int32_t t = 0; t < ntiles; ++t) {
                bool any = false;
                for (int32_t y = 0; y < cdgtileh && !any; ++y)
                    for (int32_t x = 0; x < cdgtilew; ++x) {
                        const size_t i = pixel(t / cdgcols, t % cdgcols, y, x);
                        any = any || stray(ent[i]);
                    }
                if (any) away[static_cast<size_t>(t)] = 1;
            }
            pic = want;
            seen = std::min(s, n);
            window = lastswap = seen + 1;
            ++plan.pages;
            sungat[e] = seen;
            for (size_t h : held) seenat[h] = sungat[h] = seen;
            held.clear();
        }
    }
    // What each change's delay was, and the syllables as planned.
    // Only text turning sung counts: what a singer (and a decoder's frames) sees late. Lines that
    // come a little late over lines already sung, the credit and the title page do not.
    for (size_t e = 0; e < changes.size(); ++e) {
        if (!changes[e].sings) continue;
        const int64_t lag = (held.empty() || e < held.front() ? sungat[e] : n) - changes[e].at;
        if (lag > lateslack) ++plan.late;
        plan.worstlag = std::max(plan.worstlag, double(lag) * 1e6 / cdgrate);
    }
    for (size_t e = 0; e < changes.size(); ++e) {
        const Ccdgchange& c = changes[e];
        if (!c.sings) continue;
        Ccdgsyll y;
        y.due = double(c.at) * 1e6 / cdgrate;
        y.shown = double(held.empty() || e < held.front() ? sungat[e] : n) * 1e6 / cdgrate;
        const Crect& b = c.sungbox;
        y.box = Crect{b.left + cdgtilew, b.top + cdgtileh, b.right + cdgtilew, b.bottom + cdgtileh};
        plan.sylls.push_back(y);
    }
    plan.busy = pl.count;
    return plan;
}
