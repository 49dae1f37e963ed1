#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bank/smpdec.h"
#include "csfenc.h"

namespace {

// Bytes from a string of '0'/'1' (spaces ignored), the last byte padded with zeros.
std::vector<uint8_t> bits(const std::string& s) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : s) {
        if (c == ' ') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One coded block: header byte and bits.
std::vector<uint8_t> blk(uint8_t h, const std::string& s) { return cat({h}, bits(s)); }

std::vector<int16_t> decode(const std::vector<uint8_t>& in, uint32_t blk, uint32_t len, bool* ok = nullptr) {
    std::vector<int16_t> out(len, 0x5555);
    Csmpdec d;
    bool r = d.decode(in.data(), in.size(), blk, out.data(), len);
    if (ok) *ok = r;
    return out;
}

}  // namespace

TEST(Smpdec, ResidualCodes) {
    // k = 0: 1, 010, 011, 00100, 00101 are 0, 0, 1, -1, 2.
    auto in = cat({0x00}, bits("1 010 011 00100 00101"));
    EXPECT_EQ(decode(in, 5, 5), (std::vector<int16_t>{0, 0, 1, -1, 2}));
    // k = 2: q = 1 (010), low 11 -> u = 7 -> -3; q = 0 (1), low 10 -> u = 2 -> 1.
    in = cat({0x02}, bits("010 11 1 10"));
    EXPECT_EQ(decode(in, 2, 2), (std::vector<int16_t>{-3, 1}));
}

TEST(Smpdec, PredictorsAndHistory) {
    // Block 1 (p=0, k=0): 1 2 3 4 5 (u = 2, 4, 6, 8, 10). Block 2: constant p=2 extends the
    // line. Block 3: coded p=1 with zero residuals holds the last value.
    auto in = cat(cat(blk(0x00, "011 00101 00111 0001001 0001011"), {0x60}), blk(0x10, "1 1 1 1 1"));
    EXPECT_EQ(decode(in, 5, 15), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 10, 10, 10}));

    // p=3 constant continues a parabola; p=0 constant writes silence and resets the history,
    // so a following p=1 constant block repeats 0.
    in = cat(blk(0x00, "011 0001001 000010011"), {0x70, 0x40, 0x50});  // 1 4 9
    EXPECT_EQ(decode(in, 3, 12), (std::vector<int16_t>{1, 4, 9, 16, 25, 36, 0, 0, 0, 0, 0, 0}));

    // Sums wrap at 16 bits: 32767 (k=15: q=1, low 32766) plus a residual of 1 gives -32768.
    in = cat(blk(0x0f, "010 111111111111110"), blk(0x10, "011"));
    EXPECT_EQ(decode(in, 1, 2), (std::vector<int16_t>{32767, -32768}));
}

TEST(Smpdec, ConstantQuirksOnShortBlocks) {
    // One value per block. A one-value constant p=1 block sets x2 = x3 = x1 instead of the true
    // history, so the p=3 constant block after 1, 2, 2 predicts 3*2 - 3*2 + 2 = 2 (not 1).
    auto in = cat(cat(blk(0x00, "011"), blk(0x00, "00101")), {0x50, 0x70});
    EXPECT_EQ(decode(in, 1, 4), (std::vector<int16_t>{1, 2, 2, 2}));
    // A one-value constant p=0 block zeroes all history; a coded block restores the true history
    // after itself, so the p=3 block then sees (0, 0, 2) and predicts 2.
    in = cat(cat(blk(0x00, "011"), blk(0x00, "00101")), cat({0x40}, cat(blk(0x20, "1"), blk(0x30, "1"))));
    EXPECT_EQ(decode(in, 1, 5), (std::vector<int16_t>{1, 2, 0, 0, 2}));
    // p=2 constant after it sets x3 to the sample's third-last value: 1 2 | 3 4 | p=3 -> 5.
    in = cat(cat(blk(0x00, "011 00101"), {0x60}), {0x70});
    EXPECT_EQ(decode(in, 2, 6), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Smpdec, ByteAlignedBlockAndShortLastBlock) {
    // 8 one-bit codes fill exactly one byte; the next header follows at once.
    auto in = cat(blk(0x00, "11111111"), blk(0x00, "011 011 011"));
    EXPECT_EQ(decode(in, 8, 11), (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
}

TEST(Smpdec, TruncatedOrCorruptDataDecodesToSilence) {
    auto four = blk(0x00, "011 011 011 011");
    auto good = cat(cat(four, four), four);
    bool ok = true;
    // Every truncation: valid values before the cut, zeros after, and no read beyond the
    // vector (ASan build).
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> in(good.begin(), good.begin() + static_cast<long>(cut));
        std::vector<int16_t> v = decode(in, 4, 12, &ok);
        EXPECT_FALSE(ok);
        size_t i = 0;
        while (i < v.size() && v[i] == 1) ++i;
        for (; i < v.size(); ++i) EXPECT_EQ(v[i], 0) << "cut " << cut;
    }
    // A run of zero bits longer than any code, with data after it.
    std::vector<uint8_t> in = {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::vector<int16_t> v = decode(in, 64, 8, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, std::vector<int16_t>(8, 0));
    // Block size 0 cannot make progress.
    v = decode(good, 0, 4, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, std::vector<int16_t>(4, 0));
}

namespace {

std::vector<std::vector<int16_t>> signals() {
    std::mt19937 rng(7);
    std::vector<std::vector<int16_t>> out;
    out.push_back({});
    out.push_back({5});
    out.push_back({-32768, 32767});
    std::vector<int16_t> v;
    for (int i = 0; i < 3000; ++i) v.push_back(static_cast<int16_t>(i % 2 ? 32767 : -32768));
    out.push_back(v);
    v.clear();
    for (int i = 0; i < 5000; ++i) v.push_back(static_cast<int16_t>(rng()));
    out.push_back(v);
    v.clear();
    // A decaying tone with silence, a held value, a ramp and a parabola inside.
    for (int i = 0; i < 20000; ++i) {
        double s = 12000.0 * std::sin(i * 0.05) * std::exp(-i / 8000.0) + (rng() % 64) - 32.0;
        if (i > 4000 && i < 4700) s = 0;
        if (i >= 6000 && i < 6300) s = 777;
        if (i >= 8000 && i < 8200) s = (i - 8000) * 3 - 300;
        if (i >= 9000 && i < 9100) s = (i - 9050) * (i - 9050) - 1000;
        v.push_back(static_cast<int16_t>(s));
    }
    out.push_back(v);
    return out;
}

}  // namespace

TEST(Smpenc, RoundTripsBitExactly) {
    for (const auto& x : signals()) {
        uint32_t len = static_cast<uint32_t>(x.size());
        for (uint32_t blk : {1u, 2u, 3u, 7u, 64u, 100u, 4096u}) {
            std::vector<uint8_t> c = codeblocks(x.data(), len, blk);
            bool ok = false;
            EXPECT_EQ(decode(c, blk, len, &ok), x) << "len " << len << " block " << blk;
            EXPECT_TRUE(ok || len == 0);
        }
        Ccoded c = codesample(x.data(), len);
        if (c.blksize == 0) continue;  // stored plain: coding did not pay
        EXPECT_LT(c.data.size(), 2 * static_cast<size_t>(len) + 46);
        EXPECT_EQ(decode(c.data, c.blksize, len), x);
    }
}

TEST(Smpenc, UsesConstantBlocksAndSmallCodes) {
    std::vector<int16_t> x(4096, 0);
    for (int i = 1024; i < 2048; ++i) x[i] = static_cast<int16_t>(i - 1024);  // a ramp
    Ccoded c = codesample(x.data(), static_cast<uint32_t>(x.size()));
    ASSERT_NE(c.blksize, 0u);
    EXPECT_LT(c.data.size(), 64u);
    EXPECT_EQ(decode(c.data, c.blksize, 4096), x);
}
