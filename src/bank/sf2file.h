// The in-memory sound bank and the SoundFont 2 reader.
//
// The record lists are kept as stored, in file order and with the terminal record of each list;
// a record's index is its position in its vector, and indices stored in records refer to the
// next list down (preset -> pzones -> pgens, inst -> izones -> igens, igen 53 -> samples).
// The zones of preset i run from presets[i].zone up to (not including) presets[i + 1].zone;
// nothing here checks those indices, so users must bound them by the vector sizes.
// The vectors are filled only by rdfile(); afterwards their elements never move, so pointers
// to records (a Csample* in a zone player) stay valid for the life of the bank.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/namfil.h"

class Csmpcache;

constexpr int namelen = 20;   // bytes of a record name; a full name has no terminator
constexpr uint32_t smptail = 23;  // values after the last frame that voices may read
constexpr uint32_t pkblock = 256;  // frames per entry of a sample's level table

// A record name bounded at 20 bytes.
std::string boundname(const char (&name)[namelen]);

struct Cpreset {
    char name[namelen] = {};
    uint16_t preset = 0;  // MIDI program
    uint16_t bank = 0;
    uint16_t zone = 0;    // first zone, index into pzones
    uint32_t library = 0, genre = 0, morph = 0;
    std::string nam() const { return boundname(name); }
};

struct Czone {
    uint16_t gen = 0;  // first generator, index into pgens or igens
    uint16_t mod = 0;  // first modulator (kept, unused: modulators are not read)
};

struct Cgen {
    uint16_t oper = 0;    // generator number
    uint16_t amount = 0;  // as stored
    int16_t sval() const { return static_cast<int16_t>(amount); }
    uint8_t lo() const { return static_cast<uint8_t>(amount & 0xff); }  // range generators
    uint8_t hi() const { return static_cast<uint8_t>(amount >> 8); }
};

struct Cinst {
    char name[namelen] = {};
    uint16_t zone = 0;  // first zone, index into izones
    std::string nam() const { return boundname(name); }
};

// The level in the tables below of frames whose largest magnitude is peak.
int16_t levelcb(int peak);
// The tables (blkatt, sfxatt) of len frames of buf.
void leveltabs(const int16_t* buf, uint32_t len, std::vector<int16_t>& blk, std::vector<int16_t>& sfx);

struct Cfreedel {
    void operator()(int16_t* p) const { std::free(p); }
};
using Csmpbuf = std::unique_ptr<int16_t[], Cfreedel>;

struct Csample {
    char name[namelen] = {};
    int32_t end = 0;      // frames, relative to the first frame
    int32_t lpstart = 0;  // loop start, relative
    int32_t lpend = 0;    // loop end, relative
    uint32_t rate = 0;    // Hz
    uint8_t rootkey = 0;
    int8_t pitchcor = 0;  // cents
    uint16_t link = 0;
    uint16_t type = 0;    // 1 mono, 2 right, 4 left, 8 linked; high bit ROM

    int fh = -1;          // the bank file the data is read from (not owned)
    // length + smptail values once resident (Csmpcache::getsmp), null before.
    Csmpbuf data;
    uint64_t offset = 0;  // byte position of the data in the bank file
    uint32_t lastuse = 0; // calendar seconds of the latest getsmp
    // Frames to load: end at reading time; a voice may raise it before the first load so that
    // start, end and loop addresses moved by generators stay inside the buffer.
    uint32_t length = 0;
    uint32_t compsize = 0;  // coded bytes (0 for SoundFont 2)
    uint32_t blksize = 0;   // frames per coded block; 0 = plain 16-bit data
    uint32_t reslen = 0;    // frames in the resident buffer (data holds reslen + smptail values)
    uint64_t charged = 0;   // bytes the cache counts for the resident buffer
    // Frames the coded data really holds, once a load found it ran out before length: no later
    // length goes beyond it.
    uint32_t datalen = UINT32_MAX;
    // How loud the data is, per block of pkblock frames of the first resident buffer, in cB below
    // full scale (rounded down, less a margin): each block's own level and the loudest level from
    // that block to the end. Empty until then; written once, under the cache's lock, so voices
    // that got the data from the cache may read them.
    std::vector<int16_t> blkatt, sfxatt;
    uint32_t pklen = 0;  // the frames the tables cover

    std::string nam() const { return boundname(name); }
    uint64_t need() const { return 2 * static_cast<uint64_t>(length) + 2 * smptail; }
};

class Csf2file : public Cnamfil {
public:
    // cache: where the samples of this bank are made resident; null = the process-wide cache.
    explicit Csf2file(std::string path, Csmpcache* cache = nullptr);
    ~Csf2file() override;
    // Reads the file; shows one message box on failure. Returns loaded.
    virtual bool rdfile();

    bool loaded = false;
    std::vector<Cpreset> presets;
    std::vector<Czone> pzones;
    std::vector<Cgen> pgens;
    std::vector<Cinst> insts;
    std::vector<Czone> izones;
    std::vector<Cgen> igens;
    std::vector<Csample> samples;
    uint64_t smpoffset = 0;  // file position of the first byte of sample data

    // Voices call cache->getsmp(sample, verbose) before they read sample data.
    Csmpcache* cache;
};
