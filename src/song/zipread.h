// Zip archives as karaoke hosts and packers write them: entries stored or deflated, read from
// memory with every size and offset checked against the archive's own bounds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Czipitem {
    std::string name;       // as the archive spells it
    uint32_t method = 0;    // 0 stored, 8 deflated (others are listed but cannot be read)
    uint32_t flags = 0;
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0;
    uint64_t local = 0;     // offset of the entry's local header
};

constexpr uint64_t maxzipentry = 512ull << 20;  // an entry larger than this is refused
constexpr size_t maxzipitems = 65535;

class Czipread {
public:
    // bytes must outlive the reader. False with error() when the archive's directory cannot be read.
    bool open(const unsigned char* bytes, size_t n);
    const std::vector<Czipitem>& items() const { return list; }
    // The entry's data, checked against its CRC; at most limit bytes (else refused). False with error().
    bool extract(const Czipitem& it, std::vector<uint8_t>& out, uint64_t limit = maxzipentry);
    const std::string& error() const { return err; }

private:
    const unsigned char* p = nullptr;
    size_t len = 0;
    std::vector<Czipitem> list;
    std::string err;
};
