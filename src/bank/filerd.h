// Bounded reading of a bank file by position (pread), shared by the two bank readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class Cfilerd {
public:
    explicit Cfilerd(int fh);
    // Reads exactly n bytes at the current position and advances; false on a short read.
    bool read(void* buf, size_t n);
    // Reads up to n bytes (no more than the file holds) into out; false unless all n were read.
    bool readbody(uint64_t n, std::vector<uint8_t>& out);
    void skip(uint64_t n) { pos += n; }
    void seek(uint64_t p) { pos = p; }
    uint64_t tell() const { return pos; }
    uint64_t size() const { return fsize; }

private:
    int fh;
    uint64_t pos = 0;
    uint64_t fsize = 0;
};

// Reads exactly n bytes at file position pos; false on a short read or error.
bool preadall(int fh, void* buf, size_t n, uint64_t pos);
uint64_t fdsize(int fh);

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline bool isid(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }
