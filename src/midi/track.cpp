#include "midi/track.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "midi/bytesrc.h"
#include "platform/msgbox.h"

namespace {

const char* const badtrack = "Ctrack::rdmidi\nBad data in midi file";
const char* const badvnum = "Ctrack::rdmidi\nError while reading Vnum";
const char* const norunning = "Ctrack::rdmidi\nMissing running status";

// Data bytes that follow a status byte, by its high nibble 8..E.
int databytes(uint8_t status) {
    int c = status >> 4;
    return (c == 0xc || c == 0xd) ? 1 : 2;
}

enum class vres { ok, bad, fileend };

// A variable-length number of up to 4 bytes read against the chunk's remaining count.
vres getvlq(Cbytesrc& src, uint32_t& remaining, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (remaining == 0) return vres::bad;
        uint8_t b;
        if (!src.get(b)) return vres::fileend;
        --remaining;
        value = value << 7 | (b & 0x7f);
        if (!(b & 0x80)) return vres::ok;
    }
    return vres::bad;
}

}  // namespace

Cmidev* Ctrack::append(std::unique_ptr<Cmidev> ev) {
    Cmidev* e = ev.get();
    e->next = nullptr;
    e->prev = tail;
    if (tail)
        tail->next = e;
    else
        head = e;
    tail = e;
    evs.push_back(std::move(ev));
    return e;
}

bool Ctrack::rdmidi(Cbytesrc& src) {
    uint8_t id[4];
    uint32_t remaining;
    if (!src.read(id, 4) || std::memcmp(id, "MTrk", 4) != 0 || !src.be32(remaining)) {
        plat::errorbox(badtrack);
        return false;
    }
    ntext = nlyric = 0;
    // Many karaoke files lack the last byte of their final End of Track, so the chunk claims one
    // byte more than the file holds; such a track ends where the file does.
    const bool cut = remaining > src.left();
    int32_t time = 0;
    uint8_t running = 0;

    auto getb = [&](uint8_t& b) {
        if (remaining == 0 || !src.get(b)) return false;
        --remaining;
        return true;
    };
    auto fail = [](const char* text) {
        plat::errorbox(text);
        return false;
    };

    while (remaining) {
        uint32_t delta;
        if (getvlq(src, remaining, delta) != vres::ok) return fail(badvnum);
        time = static_cast<int32_t>(std::min<int64_t>(int64_t(time) + delta, INT32_MAX));

        uint8_t b;
        if (!getb(b)) return fail(badtrack);
        if (b < 0xf0) {
            uint8_t status, d1, d2 = 0;
            if (b < 0x80) {
                if (!running) return fail(norunning);
                status = running;
                d1 = b;
            } else {
                status = running = b;
                if (!getb(d1)) return fail(badtrack);
            }
            if (databytes(status) == 2 && !getb(d2)) return fail(badtrack);
            // A status byte in a data byte's place (a corrupt file) reads as the largest value,
            // as other players take it: a volume byte of 0xB0 means loud, not 48.
            append(std::make_unique<Cchanev>(time, status, std::min<uint8_t>(d1, 0x7f), std::min<uint8_t>(d2, 0x7f)));
        } else if (b == 0xf0 || b == 0xf7) {
            running = 0;
            uint32_t len;
            if (getvlq(src, remaining, len) != vres::ok) return fail(badvnum);
            auto ev = std::make_unique<Csysexev>(time, b, len);
            if (len > remaining) return fail("Csysexev::rdmidi\nError while reading system exclusive");
            if (!ev->rdmidi(src)) return false;
            remaining -= len;
            append(std::move(ev));
        } else if (b == 0xff) {
            uint8_t type;
            if (!getb(type)) return fail(badtrack);
            uint32_t len;
            vres r = getvlq(src, remaining, len);
            if (r == vres::ok && type == metaeot && cut && len <= remaining && len > src.left())
                r = vres::fileend;
            if (r == vres::fileend && type == metaeot && cut) {
                append(std::make_unique<Cmetaev>(time, type, 0));
                src.skip(src.left());
                return true;
            }
            if (r != vres::ok) return fail(badvnum);
            if (len > remaining) return fail("Cmetaev::rdmidi\nError while reading meta event");
            auto ev = std::make_unique<Cmetaev>(time, type, len);
            if (!ev->rdmidi(src)) return false;
            remaining -= len;
            if (type == metatext) ++ntext;
            if (type == metalyric) ++nlyric;
            append(std::move(ev));
        } else if (b <= 0xf6) {
            running = 0;
            int skip = b == 0xf2 ? 2 : (b == 0xf1 || b == 0xf3) ? 1 : 0;
            for (int i = 0; i < skip; ++i)
                if (!getb(b)) return fail(badtrack);
        }
        // F8..FE: one byte, nothing stored, running status kept.
    }
    return true;
}
