// A real song played through the live synthesizer, its messages applied at the blocks they fall in,
// sounds as the converter renders it: per second the same level and the same pitch classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
#include "support/wavread.h"
#include "synth/livesyn.h"
#include "work/midconv.h"
#include "work/songply.h"
#include "work/synthport.h"
#include "vfixture.h"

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
        const std::vector<int16_t> v = wavframes(out.path);
        ASSERT_FALSE(v.empty());
        for (size_t i = 0; i < v.size(); i += 2) conv.push_back(v[i] / 32768.0f);
    }

    Cleftsink live;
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

    const Csimilar d = similar(features(conv), features(live.left));
    ASSERT_GT(d.seconds, 10u);
    std::printf("[ live     ] %zu seconds: level %.2f dB apart on average, chroma similarity %.4f (worst %.4f)\n",
                d.seconds, d.db, d.chroma, d.worst);
    EXPECT_LT(d.db, 1.0);
    EXPECT_GT(d.chroma, 0.98);
}
