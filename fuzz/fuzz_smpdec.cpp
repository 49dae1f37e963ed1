// The sample decoder on arbitrary coded bytes (never reads past them), and the coder's round
// trip on arbitrary samples (decodes to exactly the input).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/smpdec.h"
#include "../tools/csfpack/csfenc.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t blk = (data[1] | (data[2] << 8)) % 4200;
    if (data[0] & 1) {
        // Coded bytes: exactly the given ones, in their own allocation.
        uint32_t len = static_cast<uint32_t>(data[3]) * 97 + (data[0] >> 1);
        std::vector<uint8_t> in(data + 4, data + size);
        std::vector<int16_t> out(len + 1, 0x1234);
        Csmpdec d;
        d.decode(in.data(), in.size(), blk, out.data(), len);
        if (out[len] != 0x1234) std::abort();  // wrote exactly len values
        return 0;
    }
    std::vector<int16_t> x((size - 4) / 2);
    if (!x.empty()) std::memcpy(x.data(), data + 4, 2 * x.size());  // an empty vector's data() may be null
    uint32_t len = static_cast<uint32_t>(x.size());
    if (data[3] & 1) {
        // Smooth the input so that constant blocks and small codes occur too.
        for (uint32_t i = 1; i < len; ++i) x[i] = static_cast<int16_t>(x[i - 1] + (x[i] >> (data[3] >> 4)));
    }
    if (blk == 0) blk = 1;
    std::vector<uint8_t> c = codeblocks(x.data(), len, blk);
    std::vector<int16_t> back(len);
    Csmpdec d;
    if (!d.decode(c.data(), c.size(), blk, back.data(), len) && len != 0) std::abort();
    if (back != x) std::abort();
    Ccoded cs = codesample(x.data(), len);
    if (cs.blksize != 0) {
        d.decode(cs.data.data(), cs.data.size(), cs.blksize, back.data(), len);
        if (back != x) std::abort();
    }
    return 0;
}
