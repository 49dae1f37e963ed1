/*
 * Turns the writer's presets, instruments and samples into a RIFF sfbk image with three LISTs:
 * INFO with version and names, sdta with every sample's frames, and pdta with the nine record
 * lists. Presets and instruments are flattened into bag and generator lists, which are indexed by
 * running counters. Each list is closed by a terminal record, which holds the total count so a
 * reader can find where the last entry ends. Cbuf writes every value little-endian. findchunk,
 * put32 and get32 let tests locate and patch fields in a built image.
 */
#include "support/sf2writer.h"

#include <cstring>

namespace {

// A growing byte buffer. chunk and list copy another buffer's bytes in behind a RIFF header.
struct Cbuf {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8(v & 0xff), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
    void id(const char* s) { b.insert(b.end(), s, s + 4); }
    // Names are always exactly 20 bytes: longer names are cut and shorter ones are padded with
    // zeros.
    void name(const std::string& s) {
        for (size_t i = 0; i < 20; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void chunk(const char* ident, const Cbuf& body) {
        id(ident);
        u32(static_cast<uint32_t>(body.b.size()));
        b.insert(b.end(), body.b.begin(), body.b.end());
    }
    void list(const char* type, const Cbuf& body) {
        id("LIST");
        // A LIST's size counts its four-byte type as well as the body.
        u32(static_cast<uint32_t>(body.b.size() + 4));
        id(type);
        b.insert(b.end(), body.b.begin(), body.b.end());
    }
};

}  // namespace

std::vector<uint8_t> Csf2writer::build() const {
    Cbuf info, ifil, isng, inam;
    ifil.u16(2), ifil.u16(1);
    isng.b = {'E', 'M', 'U', '8', '0', '0', '0', 0};
    inam.b = {'t', 'e', 's', 't', 0, 0};
    info.chunk("ifil", ifil), info.chunk("isng", isng), info.chunk("INAM", inam);

    Cbuf smpl, shdr;
    for (const Csmp& s : samples) {
        // Sample positions are in frames of two bytes, counted from the start of the smpl data.
        uint32_t start = static_cast<uint32_t>(smpl.b.size() / 2);
        for (int16_t v : s.data) smpl.u16(static_cast<uint16_t>(v));
        // The 46 zero frames follow the sample but lie outside it, since end stops at the last
        // real frame.
        for (int i = 0; i < 46; ++i) smpl.u16(0);
        uint32_t end = start + static_cast<uint32_t>(s.data.size());
        // Each shdr record is 46 bytes: a 20-byte name, five 32-bit values, root, correction, link
        // and type. The loop points are stored as absolute frames, shifted by start.
        shdr.name(s.name), shdr.u32(start), shdr.u32(end), shdr.u32(start + s.lpstart), shdr.u32(start + s.lpend);
        shdr.u32(s.rate), shdr.u8(s.root), shdr.u8(static_cast<uint8_t>(s.corr)), shdr.u16(s.link), shdr.u16(s.type);
    }
    shdr.name("EOS");
    // The EOS terminal record is padded to the same 46 bytes with zeros.
    for (int i = 0; i < 26; ++i) shdr.u8(0);
    Cbuf sdta;
    sdta.chunk("smpl", smpl);

    Cbuf phdr, pbag, pmod, pgen, inst, ibag, imod, igen;
    uint16_t nbag = 0, ngen = 0;
    for (const Cpre& p : presets) {
        // Each preset records the index of its first bag. Its bags run up to the next preset's
        // index, or to the terminal record's for the last preset.
        phdr.name(p.name), phdr.u16(p.preset), phdr.u16(p.bank), phdr.u16(nbag), phdr.u32(0), phdr.u32(0), phdr.u32(0);
        for (const Cgens& z : p.zones) {
            pbag.u16(ngen), pbag.u16(0), ++nbag;
            for (auto [op, am] : z) pgen.u16(op), pgen.u16(am), ++ngen;
        }
    }
    // EOP holds the total bag count, and the terminal pbag holds the total generator count. With
    // simple(), for example, that gives bag 1 and generator 1.
    phdr.name("EOP"), phdr.u16(0), phdr.u16(0), phdr.u16(nbag), phdr.u32(0), phdr.u32(0), phdr.u32(0);
    pbag.u16(ngen), pbag.u16(0);
    pgen.u32(0);
    // Only the terminal 10-byte modulator record is written, since no zone has modulators.
    for (int i = 0; i < 10; ++i) pmod.u8(0);
    // The counters restart because instrument bags and generators are indexed in their own lists.
    nbag = ngen = 0;
    for (const Cins& in : insts) {
        inst.name(in.name), inst.u16(nbag);
        for (const Cgens& z : in.zones) {
            ibag.u16(ngen), ibag.u16(0), ++nbag;
            for (auto [op, am] : z) igen.u16(op), igen.u16(am), ++ngen;
        }
    }
    inst.name("EOI"), inst.u16(nbag);
    ibag.u16(ngen), ibag.u16(0);
    igen.u32(0);
    for (int i = 0; i < 10; ++i) imod.u8(0);
    Cbuf pdta;
    pdta.chunk("phdr", phdr), pdta.chunk("pbag", pbag), pdta.chunk("pmod", pmod), pdta.chunk("pgen", pgen);
    pdta.chunk("inst", inst), pdta.chunk("ibag", ibag), pdta.chunk("imod", imod), pdta.chunk("igen", igen);
    pdta.chunk("shdr", shdr);

    Cbuf body, riff;
    body.id("sfbk");
    body.list("INFO", info), body.list("sdta", sdta), body.list("pdta", pdta);
    riff.chunk("RIFF", body);
    return riff.b;
}

// Operator 43 with amount 0x7f00 has a low byte of 0 and a high byte of 127, which gives the key
// range 0 to 127. The preset's zone (operator 41, amount 0) points at instrument 0.
Csf2writer Csf2writer::simple(std::vector<int16_t> data) {
    Csf2writer w;
    w.samples.push_back({"Sample0", std::move(data)});
    // The loop spans the whole sample.
    w.samples[0].lpend = static_cast<uint32_t>(w.samples[0].data.size());
    w.insts.push_back({"Inst0", {{{43, 0x7f00}, {53, 0}}}});
    w.presets.push_back({"Preset0", 0, 0, {{{41, 0}}}});
    return w;
}

size_t findchunk(const std::vector<uint8_t>& f, const char* id) {
    // Starts past the 12-byte RIFF header and form type. It compares at every byte offset, not
    // only at chunk boundaries, so the first match anywhere wins.
    for (size_t i = 12; i + 4 <= f.size(); ++i)
        if (std::memcmp(&f[i], id, 4) == 0) return i;
    return static_cast<size_t>(-1);
}

// Writes v little-endian at offset at; the four bytes must already exist.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}
