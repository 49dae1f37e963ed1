// Frames per second of the output stage (effects, limiter, 16-bit hand-over to the WAVE writer),
// side by side with FluidSynth's own output path (reverb, chorus, 16-bit conversion) when its
// library is installed.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "synth/outstg.h"

namespace {

enum fxmode { fxoff, fxon };

struct Cstage {
    Csettings set;
    Crendctx ctx;
    Cwavfil wav{"/dev/null"};
    Cwavsink sink{wav};
    std::vector<std::vector<float>> src;

    explicit Cstage(fxmode fx) {
        set.mastervol = 6;  // loud enough to keep the limiter busy
        set.complevel = 8;
        if (fx == fxoff) {
            set.dlyamt = 0;
        } else {
            set.dlyamt = 0.5f;
            set.dlyfb = 0.4f;
            set.dlymod = 10;
            set.roomsize = 0.8f;
        }
        ctx.settings = &set;
        ctx.sink = &sink;
        wav.openwr();
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-0.4f, 0.4f);
        src.assign(nmix, std::vector<float>(blocklen, 0.0f));
        for (uint32_t i = 0; i < blocklen; ++i)
            for (int b = 0; b < nmix; ++b)
                if (b < 2 || fx == fxon) src[b][i] = d(rng) * (b < 2 ? 1.0f : 0.3f);
        ctx.outstg().start();
    }
    void fill() {
        for (int b = 0; b < nmix; ++b) std::copy(src[b].begin(), src[b].end(), ctx.mix[b]);
    }
};

void wrblk(benchmark::State& state, fxmode fx) {
    auto st = std::make_unique<Cstage>(fx);
    for (auto _ : state) {
        state.PauseTiming();
        st->fill();
        state.ResumeTiming();
        st->ctx.outstg().wrblk(blocklen);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blocklen);
}

void BM_wrblk_fxoff(benchmark::State& state) { wrblk(state, fxoff); }
void BM_wrblk_fxon(benchmark::State& state) { wrblk(state, fxon); }
BENCHMARK(BM_wrblk_fxoff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wrblk_fxon)->Unit(benchmark::kMillisecond);

// FluidSynth through its C interface, loaded at run time so the build needs no headers.
struct Cfluid {
    void* lib = nullptr;
    void* (*newsettings)() = nullptr;
    int (*setint)(void*, const char*, int) = nullptr;
    int (*setnum)(void*, const char*, double) = nullptr;
    void* (*newsynth)(void*) = nullptr;
    int (*write16)(void*, int, void*, int, int, void*, int, int) = nullptr;
    void (*delsynth)(void*) = nullptr;
    void (*delsettings)(void*) = nullptr;

    Cfluid() {
        lib = dlopen("libfluidsynth.so.3", RTLD_NOW);
        if (!lib) return;
        newsettings = reinterpret_cast<void* (*)()>(dlsym(lib, "new_fluid_settings"));
        setint = reinterpret_cast<int (*)(void*, const char*, int)>(dlsym(lib, "fluid_settings_setint"));
        setnum = reinterpret_cast<int (*)(void*, const char*, double)>(dlsym(lib, "fluid_settings_setnum"));
        newsynth = reinterpret_cast<void* (*)(void*)>(dlsym(lib, "new_fluid_synth"));
        write16 = reinterpret_cast<int (*)(void*, int, void*, int, int, void*, int, int)>(
            dlsym(lib, "fluid_synth_write_s16"));
        delsynth = reinterpret_cast<void (*)(void*)>(dlsym(lib, "delete_fluid_synth"));
        delsettings = reinterpret_cast<void (*)(void*)>(dlsym(lib, "delete_fluid_settings"));
        if (!newsettings || !setint || !setnum || !newsynth || !write16 || !delsynth || !delsettings) lib = nullptr;
    }
    bool ok() const { return lib != nullptr; }
};

void fluid(benchmark::State& state, fxmode fx) {
    static Cfluid fl;
    if (!fl.ok()) {
        state.SkipWithError("libfluidsynth.so.3 not found");
        return;
    }
    void* s = fl.newsettings();
    fl.setnum(s, "synth.sample-rate", 44100);
    fl.setint(s, "synth.reverb.active", fx == fxon);
    fl.setint(s, "synth.chorus.active", fx == fxon);
    fl.setint(s, "synth.threadsafe-api", 0);
    void* syn = fl.newsynth(s);
    std::vector<int16_t> buf(2 * blocklen);
    Cwavfil wav("/dev/null");
    wav.openwr();
    for (auto _ : state) {
        fl.write16(syn, int(blocklen), buf.data(), 0, 2, buf.data(), 1, 2);
        // The same hand-over to a WAVE writer as the output stage does.
        for (uint32_t i = 0; i < blocklen; ++i) wav.putfrm(buf[2 * i], buf[2 * i + 1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blocklen);
    fl.delsynth(syn);
    fl.delsettings(s);
}

void BM_fluidsynth_fxoff(benchmark::State& state) { fluid(state, fxoff); }
void BM_fluidsynth_fxon(benchmark::State& state) { fluid(state, fxon); }
BENCHMARK(BM_fluidsynth_fxoff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fluidsynth_fxon)->Unit(benchmark::kMillisecond);

// Console output plus a closing table of frames per second and ratios.
class Cratios : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> fps;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark.
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && !r.error_occurred) fps[r.run_name.function_name] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Cratios rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nframes per second (one core)\n");
    struct {
        const char* ours;
        const char* peer;
        double target;
    } rows[] = {{"BM_wrblk_fxoff", "BM_fluidsynth_fxoff", 20e6}, {"BM_wrblk_fxon", "BM_fluidsynth_fxon", 5e6}};
    for (auto r : rows) {
        if (!rep.fps.count(r.ours)) continue;
        const double us = rep.fps[r.ours];
        std::printf("%-16s %8.2f M/s  (target %4.1f M/s: %s)", r.ours, us / 1e6, r.target / 1e6,
                    us >= r.target ? "met" : "MISSED");
        if (rep.fps.count(r.peer))
            std::printf("  fluidsynth %8.2f M/s  ratio %.2f", rep.fps[r.peer] / 1e6, us / rep.fps[r.peer]);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
