// Compressed banks against their SoundFonts: size, reading time, decoding speed and a bit-exact
// check of every sample. Usage: bench_bank IN.sf2 IN.csf
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bank/compsf.h"
#include "bank/filerd.h"
#include "bank/smpcache.h"
#include "bank/smpdec.h"
#include "platform/sysinfo.h"

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t) { return std::chrono::duration<double>(clk::now() - t).count(); }

// CPU time of this thread: the machine may be shared, and decoding speed is per core.
double cputime() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

template <typename B>
double readtime(const std::string& path, size_t& nsamples) {
    double best = 1e9;
    for (int i = 0; i < 7; ++i) {
        Csmpcache cache;
        auto t = clk::now();
        B b(path, &cache);
        if (!b.rdfile()) return -1;
        best = std::min(best, since(t));
        nsamples = b.samples.size();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_bank IN.sf2 IN.csf\n");
        return 2;
    }
    std::string sf2 = argv[1], csf = argv[2];
    uint64_t s1 = plat::filesize(sf2), s2 = plat::filesize(csf);
    std::printf("bank            %s\n", sf2.c_str());
    std::printf("size            SF2 %llu bytes, CSF %llu bytes: CSF/SF2 = %.1f %%\n", (unsigned long long)s1,
                (unsigned long long)s2, 100.0 * s2 / s1);
    size_t n1 = 0, n2 = 0;
    double t1 = readtime<Csf2file>(sf2, n1), t2 = readtime<Ccompsf>(csf, n2);
    std::printf("rdfile          SF2 %.2f ms, CSF %.2f ms (%zu samples; best of 7)\n", 1e3 * t1, 1e3 * t2, n1);
    if (t1 < 0 || t2 < 0 || n1 != n2) {
        std::printf("FAILED: cannot read both banks alike\n");
        return 1;
    }

    // Every sample, both ways.
    Csmpcache cache;
    Csf2file a(sf2, &cache);
    Ccompsf b(csf, &cache);
    a.rdfile();
    b.rdfile();
    size_t bad = 0, coded = 0;
    uint64_t frames = 0;
    for (size_t i = 0; i < n1; ++i) {
        Csample &x = a.samples[i], &y = b.samples[i];
        if (x.length != y.length) {
            ++bad;
            continue;
        }
        const int16_t* dx = cache.getsmp(x, false);
        const int16_t* dy = cache.getsmp(y, false);
        if (std::memcmp(dx, dy, 2 * static_cast<size_t>(x.length)) != 0) {
            std::printf("MISMATCH sample %zu %s\n", i, x.nam().c_str());
            ++bad;
        }
        coded += y.blksize != 0;
        frames += x.length;
        x.data.reset();
        y.data.reset();
        cache.clear();
    }
    std::printf("round trip      %zu of %zu samples bit-exact (%zu coded), %llu frames\n", n1 - bad, n1, coded,
                (unsigned long long)frames);

    // Decoding alone: coded bytes read and unmasked first, output buffers allocated first.
    struct Cjob {
        std::vector<uint8_t> in;
        uint32_t blk, len;
    };
    std::vector<Cjob> jobs;
    uint64_t outbytes = 0, inbytes = 0;
    for (const Csample& y : b.samples) {
        if (y.blksize == 0 || y.length == 0) continue;
        Cjob j{std::vector<uint8_t>(y.compsize), y.blksize, y.length};
        if (!preadall(b.fh, j.in.data(), j.in.size(), y.offset)) continue;
        csf::mask(j.in.data(), j.in.size(), y.offset);
        outbytes += 2ull * y.length;
        inbytes += y.compsize;
        jobs.push_back(std::move(j));
    }
    std::vector<int16_t> out(frames + smptail);
    for (auto& v : out) v = 1;  // touch the pages
    double best = 1e9;
    for (int r = 0; r < 5; ++r) {
        double t = cputime();
        int16_t* o = out.data();
        for (const Cjob& j : jobs) {
            Csmpdec d;
            d.decode(j.in.data(), j.in.size(), j.blk, o, j.len);
            o += j.len;
        }
        best = std::min(best, cputime() - t);
    }
    double t = cputime();
    int16_t* o = out.data();
    for (const Cjob& j : jobs) {
        std::memcpy(o, j.in.data(), std::min<size_t>(j.in.size(), 2ull * j.len));
        o += j.len;
    }
    double cp = cputime() - t;
    std::printf("decode          %.0f MB/s of output on one core (CPU time; %.1f MB in %.3f s; memcpy of the coded bytes %.0f MB/s)\n",
                outbytes / best / 1e6, outbytes / 1e6, best, inbytes / cp / 1e6);
    return bad ? 1 : 0;
}
