#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "support/msgrec.h"
#include "support/sf2writer.h"
#include "support/tmpdir.h"

namespace {

// A bank of n samples of 10 frames each; sample i holds the values 100 * i + frame.
std::string writebank(const Ctmpdir& dir, int n) {
    Csf2writer w;
    for (int i = 0; i < n; ++i) {
        std::vector<int16_t> d;
        for (int j = 0; j < 10; ++j) d.push_back(static_cast<int16_t>(100 * i + j));
        w.samples.push_back({"S" + std::to_string(i), d, 0, 10});
    }
    std::string path = dir.file("c.sf2");
    writefile(path, w.build());
    return path;
}

constexpr uint64_t charge = 2 * 10 + 46;  // bytes one 10-frame sample costs

}  // namespace

TEST(Smpcache, LoadsDataWithZeroTail) {
    Ctmpdir dir;
    Csmpcache cache(1 << 20);
    Csf2file sf(writebank(dir, 2), &cache);
    ASSERT_TRUE(sf.rdfile());
    Csample& s = sf.samples[1];
    int16_t* d = cache.getsmp(s, false);
    ASSERT_NE(d, nullptr);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(d[j], 100 + j);
    for (uint32_t j = 10; j < 10 + smptail; ++j) EXPECT_EQ(d[j], 0);
    EXPECT_GT(s.lastuse, 0u);
    EXPECT_EQ(cache.used, charge);
    EXPECT_EQ(cache.getsmp(s, false), d);  // resident: same buffer, nothing charged again
    EXPECT_EQ(cache.used, charge);
}

TEST(Smpcache, EvictsOldestLastUseThenMostRecentlyLoaded) {
    Ctmpdir dir;
    Csmpcache cache(3 * charge);
    Csf2file sf(writebank(dir, 5), &cache);
    ASSERT_TRUE(sf.rdfile());
    auto& s = sf.samples;
    cache.getsmp(s[0], false);
    cache.getsmp(s[1], false);
    cache.getsmp(s[2], false);
    s[0].lastuse = 50;
    s[1].lastuse = 10;
    s[2].lastuse = 30;
    cache.getsmp(s[3], false);  // evicts s[1], the oldest use
    EXPECT_EQ(s[1].data, nullptr);
    EXPECT_NE(s[0].data, nullptr);
    EXPECT_EQ(cache.used, 3 * charge);

    // Equal last uses: the one loaded most recently goes first.
    s[0].lastuse = s[2].lastuse = s[3].lastuse = 7;
    cache.getsmp(s[4], false);
    EXPECT_EQ(s[3].data, nullptr);
    EXPECT_NE(s[2].data, nullptr);
    EXPECT_NE(s[0].data, nullptr);
    EXPECT_EQ(cache.entries.size(), 3u);
    EXPECT_EQ(cache.entries.front(), &s[4]);

    // A sample larger than the whole budget empties the cache and still loads.
    s[1].length = 1000;
    ASSERT_NE(cache.getsmp(s[1], false), nullptr);
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.used, s[1].need());
}

TEST(Smpcache, UnreadableSampleIsSilent) {
    Ctmpdir dir;
    Csmpcache cache(1 << 20);
    Csf2file sf(writebank(dir, 1), &cache);
    ASSERT_TRUE(sf.rdfile());
    // A raised length reaches past the end of the file.
    Csample& s = sf.samples[0];
    s.length = 10000;
    {
        Cmsgrec rec;
        int16_t* d = cache.getsmp(s, true);
        for (uint32_t j = 0; j < s.length + smptail; ++j) ASSERT_EQ(d[j], 0);
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0].text, "Sample:S0");
        EXPECT_EQ(rec.boxes[0].caption, "Error loading sample");
        EXPECT_EQ(cache.used, s.need());
    }
    {
        Cmsgrec rec;
        Csample& eos = sf.samples[1];
        eos.offset = 1ull << 40;
        cache.getsmp(eos, false);  // not verbose: no box
        EXPECT_TRUE(rec.boxes.empty());
    }
}

TEST(Smpcache, RaisedLengthReloadsAndBankForgetsItsSamples) {
    Ctmpdir dir;
    Csmpcache cache(1 << 20);
    {
        Csf2file sf(writebank(dir, 2), &cache);
        ASSERT_TRUE(sf.rdfile());
        Csample& s = sf.samples[0];
        s.length = 4;
        cache.getsmp(s, false);
        s.length = 12;  // a later voice needs more frames: the buffer follows
        int16_t* d = cache.getsmp(s, false);
        EXPECT_EQ(d[9], 9);
        for (uint32_t j = 10; j < 12 + smptail; ++j) EXPECT_EQ(d[j], 0);  // the zero frames after it
        EXPECT_EQ(cache.entries.size(), 1u);
        EXPECT_EQ(cache.used, s.need());
    }
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(cache.used, 0u);
}

// A render thread never reads the file: a sample not yet resident gives null until a loader has
// made it resident.
TEST(Smpcache, RealtimeThreadOnlyTakesResidentSamples) {
    Ctmpdir dir;
    Csmpcache cache(1 << 20);
    Csf2file sf(writebank(dir, 2), &cache);
    ASSERT_TRUE(sf.rdfile());
    auto rt = [&](Csample& s) {
        const int16_t* d = nullptr;
        std::thread([&] {
            Csmpcache::realtime(true);
            d = cache.getsmp(s, true);
        }).join();
        return d;
    };
    EXPECT_EQ(rt(sf.samples[1]), nullptr);
    EXPECT_EQ(cache.used, 0u);
    cache.preload(sf.samples[1]);
    const int16_t* d = rt(sf.samples[1]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[3], 103);
}

// Threads sharing one cache over a budget that forces evictions: every read sees its own sample's
// values, and buffers stay alive while the cache is held.
TEST(Smpcache, SharedAcrossThreads) {
    Ctmpdir dir;
    Csmpcache cache(3 * charge);
    Csf2file sf(writebank(dir, 8), &cache);
    ASSERT_TRUE(sf.rdfile());
    cache.hold();
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int k = 0; k < 3000; ++k) {
                const int i = (k * 7 + t * 3) % 8;
                Csample& s = sf.samples[size_t(i)];
                const int16_t* d = cache.getsmp(s, false);
                if (!d || d[5] != 100 * i + 5) ++bad;
            }
        });
    for (auto& t : ts) t.join();
    cache.release();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(cache.used, 3 * charge);
}
