// A real song played through the live synthesizer, its messages applied at the blocks they fall in,
// sounds as the converter renders it: per second the same level and the same pitch classes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "bank/smpcache.h"
#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/spectrum.h"
#include "support/tmpdir.h"
#include "synth/livesyn.h"
#include "work/midconv.h"
#include "work/songply.h"
#include "work/synthport.h"

namespace {

// Level in dB and the twelve pitch classes (50 Hz to 5 kHz) of each second of the left channel.
struct Csecond {
    double db = -120;
    double chroma[12] = {};
};
std::vector<Csecond> features(const std::vector<float>& x) {
    std::vector<Csecond> out;
    const size_t n = 32768;
    for (size_t s = 0; s + 44100 <= x.size(); s += 44100) {
        Csecond f;
        double e = 0;
        for (size_t i = s; i < s + 44100; ++i) e += double(x[i]) * x[i];
        f.db = 10 * std::log10(e / 44100 + 1e-12);
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i) a[i] = x[s + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n));
        fft(a);
        for (size_t k = 1; k < n / 2; ++k) {
            const double hz = double(k) * 44100 / n;
            if (hz < 50 || hz > 5000) continue;
            const int pc = int(std::lround(12 * std::log2(hz / 440.0)) % 12 + 12) % 12;
            f.chroma[pc] += std::norm(a[k]);
        }
        out.push_back(f);
    }
    return out;
}

}  // namespace

TEST(Livesong, SoundsAsTheConverterRenders) {
    Csettings set;
    effectdefaults(set);
    set.bankpath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    set.normflag = false;
    if (!std::ifstream(set.bankpath)) GTEST_SKIP() << "no " << set.bankpath;
    const char* name = std::getenv("LIVESONG");
    Cmidfil mf(name ? name : datafile("pedrolcl__dmidiplayer/examples__Negra_Sombra.kar"));
    ASSERT_TRUE(mf.rdmidi());
    Ctmpdir tmp;
    std::vector<float> conv;
    {
        Cmsgrec quiet;
        Cmidconv c(set, &chaninfo());
        Cwavfil out(tmp.file("song.wav"));
        ASSERT_TRUE(c.convert(mf, out, nullptr));
        ASSERT_TRUE(out.openrd());
        std::vector<int16_t> v(size_t(out.getframes()) * 2);
        ASSERT_TRUE(out.rddata(v.data(), uint32_t(v.size() * 2)));
        for (size_t i = 0; i < v.size(); i += 2) conv.push_back(v[i] / 32768.0f);
    }

    struct Ccollect : Csink {
        std::vector<float> left;
        bool put(const int16_t* f, uint32_t n) override {
            for (uint32_t i = 0; i < n; ++i) left.push_back(f[2 * i] / 32768.0f);
            return true;
        }
    } live;
    Csf2file* bank = livebank(set);
    ASSERT_NE(bank, nullptr);
    {
        Clivesyn syn(set, bank, &live);
        Cevlist list = mklist(mf);
        Ctickclock clock(mf);
        const Cevnode* n = list.head;
        const uint32_t block = Clivesyn::maxblock;
        while (live.left.size() < conv.size()) {
            // A message takes effect at the start of the block nearest its time.
            const double until = double(live.left.size() + block / 2) / 44100 * 1e6;
            for (; n && clock.at(n->time) < until; n = n->next)
                if (n->ev->kind() == evchan)
                    syn.post(uint32_t(n->ev->status()) | uint32_t(n->ev->data1()) << 8 |
                             uint32_t(n->ev->data2()) << 16);
            // The sender here is the render thread too: it may read files, the renderer may not.
            Csmpcache::realtime(true);
            syn.render(block);
            Csmpcache::realtime(false);
        }
    }
    live.left.resize(conv.size());

    const auto a = features(conv), b = features(live.left);
    ASSERT_EQ(a.size(), b.size());
    double ddb = 0, sim = 0, worstsim = 1;
    int counted = 0;
    for (size_t s = 0; s < a.size(); ++s) {
        if (a[s].db < -60 && b[s].db < -60) continue;
        double ab = 0, aa = 0, bb = 0;
        for (int k = 0; k < 12; ++k) {
            ab += a[s].chroma[k] * b[s].chroma[k];
            aa += a[s].chroma[k] * a[s].chroma[k];
            bb += b[s].chroma[k] * b[s].chroma[k];
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1;
        sim += c;
        worstsim = std::min(worstsim, c);
        ddb += std::fabs(a[s].db - b[s].db);
        ++counted;
    }
    ASSERT_GT(counted, 10);
    ddb /= counted;
    sim /= counted;
    std::printf("[ live     ] %d seconds: level %.2f dB apart on average, chroma similarity %.4f (worst %.4f)\n",
                counted, ddb, sim, worstsim);
    EXPECT_LT(ddb, 1.0);
    EXPECT_GT(sim, 0.98);
}
