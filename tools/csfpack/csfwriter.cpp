/*
 * Reads a SoundFont 2 bank through Csf2file, builds the whole compressed bank in memory and writes
 * it to disk in one piece. The image is a fixed header, then the sample-data section, whose size
 * is patched in once every sample is placed, then seven record sections: presets, preset zones,
 * preset generators, instruments, instrument zones, instrument generators and samples. Each sample
 * is coded with codesample, decoded again with Csmpdec and compared, and is stored plain if coding
 * does not pay or does not round-trip. Coded bytes and section bodies are masked by their file
 * position through csf::mask; plain sample data is not. The place vector carries each sample's
 * position and coding from the data pass to the sample records written after it.
 */
#include "csfwriter.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bank/compsf.h"
#include "bank/smpcache.h"
#include "bank/smpdec.h"
#include "csfenc.h"
#include "platform/sysinfo.h"

namespace {

// Little-endian byte builder for the whole output file, so an index into b is also the file offset
// that maskfrom hands to csf::mask.
class Cout {
public:
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8(v & 0xff), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
    void name(const char (&n)[namelen]) { b.insert(b.end(), n, n + namelen); }
    void bytes(const void* p, size_t n) {
        auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    // Masks from pos to the current end, so call it only once every byte of that span has been
    // appended.
    void maskfrom(size_t pos) { csf::mask(b.data() + pos, b.size() - pos, pos); }
};

// pread may return fewer bytes than asked, so it loops, moving pos and p by each chunk; a return
// of 0 (end of file) or an error gives false.
bool readall(int fh, uint64_t pos, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = ::pread(fh, p, n, static_cast<off_t>(pos));
        if (got <= 0) return false;
        p += got, n -= static_cast<size_t>(got), pos += static_cast<uint64_t>(got);
    }
    return true;
}

// Writes the section's u16 magic, a u32 body size of count times recsize[c], then each record, and
// masks it all from its first byte; the size is only right if put writes exactly recsize[c] bytes
// per record.
template <typename T, typename F>
void section(Cout& o, int c, const std::vector<T>& list, F put) {
    size_t start = o.b.size();
    o.u16(csf::secmagic[c]);
    o.u32(static_cast<uint32_t>(list.size() * csf::recsize[c]));
    for (const T& r : list) put(r);
    o.maskfrom(start);
}

}  // namespace

bool packbank(const std::string& in, const std::string& out, Cpackstats& st, std::string& err) {
    Csmpcache cache;
    Csf2file sf(in, &cache);
    if (!sf.rdfile()) {
        err = "cannot read SoundFont " + in;
        return false;
    }
    st = Cpackstats{};
    st.bytesin = plat::filesize(in);
    uint64_t fsize = st.bytesin;

    Cout o;
    // Header bytes start zeroed; the tag is copied without its terminating zero.
    o.b.resize(csf::hdrsize, 0);
    std::memcpy(o.b.data(), "CSFF", 4);
    const char tag[] = "csfpack";
    std::memcpy(o.b.data() + 4, tag, sizeof tag - 1);
    o.b[csf::posfield] = csf::hdrsize & 0xff;
    o.b[csf::posfield + 1] = csf::hdrsize >> 8;
    o.b[csf::verfield] = 1;

    size_t dsect = o.b.size();
    o.u16(csf::smpmagic);
    // Two zero u32 reserve the 8-byte size field, which is later filled with the 64-bit
    // little-endian dsize before the 10 bytes of magic and size are masked at dsect.
    o.u32(0), o.u32(0);  // size, patched below
    size_t dstart = o.b.size();

    struct Cplace {
        uint64_t pos;
        uint32_t length, compsize, blksize;
    };
    std::vector<Cplace> place(sf.samples.size());
    std::vector<int16_t> x, back;
    for (size_t i = 0; i < sf.samples.size(); ++i) {
        const Csample& s = sf.samples[i];
        Cplace& pl = place[i];
        pl.pos = o.b.size();
        pl.length = s.length;
        uint64_t need = s.need();
        // Compared as need > fsize - offset, so a huge offset plus need cannot overflow and slip
        // past the check.
        if (s.offset > fsize || need > fsize - s.offset) {
            // Data the SoundFont does not hold: the sample stays silent (nothing coded).
            pl.compsize = 0;
            pl.blksize = 64;
            continue;
        }
        // need counts bytes, so x gets need / 2 16-bit values, read as they lie in the file.
        x.resize(need / 2);
        if (!readall(sf.fh, s.offset, x.data(), static_cast<size_t>(need))) {
            err = "read error in " + in;
            return false;
        }
        Ccoded c = codesample(x.data(), s.length);
        if (c.blksize != 0) {
            // Zeroed room for length values plus smptail beyond them for the decoder; only the
            // first length values are compared.
            back.assign(static_cast<size_t>(s.length) + smptail, 0);
            Csmpdec dec;
            dec.decode(c.data.data(), c.data.size(), c.blksize, back.data(), s.length);
            if (std::memcmp(back.data(), x.data(), 2 * static_cast<size_t>(s.length)) != 0) {
                std::fprintf(stderr, "csfpack: sample %zu did not round-trip; stored plain\n", i);
                c.blksize = 0;
            }
        }
        if (c.blksize != 0) {
            size_t at = o.b.size();
            o.bytes(c.data.data(), c.data.size());
            o.maskfrom(at);
            pl.compsize = static_cast<uint32_t>(c.data.size());
            pl.blksize = c.blksize;
            ++st.coded;
        } else {
            // Plain storage copies all need bytes read from the file.
            o.bytes(x.data(), static_cast<size_t>(need));  // plain data is not masked
            pl.compsize = 0;
            pl.blksize = 0;
        }
    }
    uint64_t dsize = o.b.size() - dstart;
    for (int i = 0; i < 8; ++i) o.b[dsect + 2 + i] = static_cast<uint8_t>(dsize >> (8 * i));
    csf::mask(o.b.data() + dsect, 10, dsect);

    section(o, 0, sf.presets, [&](const Cpreset& r) {
        o.name(r.name), o.u16(r.preset), o.u16(r.bank), o.u16(r.zone);
        o.u32(r.library), o.u32(r.genre), o.u32(r.morph);
    });
    section(o, 1, sf.pzones, [&](const Czone& r) { o.u16(r.gen), o.u16(r.mod); });
    section(o, 2, sf.pgens, [&](const Cgen& r) { o.u16(r.oper), o.u16(r.amount); });
    section(o, 3, sf.insts, [&](const Cinst& r) { o.name(r.name), o.u16(r.zone); });
    section(o, 4, sf.izones, [&](const Czone& r) { o.u16(r.gen), o.u16(r.mod); });
    section(o, 5, sf.igens, [&](const Cgen& r) { o.u16(r.oper), o.u16(r.amount); });
    // The sample section visits sf.samples in order, so this running index pairs each record with
    // the place entry filled for it.
    size_t k = 0;
    section(o, 6, sf.samples, [&](const Csample& s) {
        const Cplace& pl = place[k++];
        o.name(s.name);
        o.u32(static_cast<uint32_t>(pl.pos)), o.u32(static_cast<uint32_t>(pl.pos >> 32));
        o.u32(pl.length), o.u32(pl.compsize), o.u32(pl.blksize);
        o.u32(static_cast<uint32_t>(s.end)), o.u32(static_cast<uint32_t>(s.lpstart));
        o.u32(static_cast<uint32_t>(s.lpend)), o.u32(s.rate);
        o.u8(s.rootkey), o.u8(static_cast<uint8_t>(s.pitchcor)), o.u16(s.link), o.u16(s.type);
    });
    st.samples = static_cast<uint32_t>(sf.samples.size());

    FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        err = "cannot create " + out;
        return false;
    }
    // fclose also flushes, so its result counts too; on any failure the partial output file is
    // removed.
    bool ok = std::fwrite(o.b.data(), 1, o.b.size(), f) == o.b.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        err = "write error on " + out;
        std::remove(out.c_str());
        return false;
    }
    st.bytesout = o.b.size();
    return true;
}
