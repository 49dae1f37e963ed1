// canzio batch IN... -o OUTDIR --to FORMATS: a library of songs at once, on every core.
#include <atomic>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/progress.h"
#include "cli/rendopts.h"
#include "platform/sysinfo.h"
#include "work/batch.h"
#include "work/batchrun.h"
#include "work/batchsong.h"

namespace {

// The %d near the end is filled with batchcores(), and the format table comes from batchformats().
void usage() {
    std::printf(
        "Usage: canzio batch [options] IN... -o OUTDIR --to FORMAT[,FORMAT...]\n"
        "Makes the chosen outputs of many songs at once, several songs at a time, each in a worker\n"
        "process of its own. IN: songs, folders (searched with their sub-folders for songs: .kar, .mid\n"
        "and .midi files, UltraStar .txt files, .lrc, .ass and .ssa files, MP3+G .zip files and .cdg\n"
        "files with their .mp3) or @LIST (a file naming one song or folder per line). The folders' trees\n"
        "are mirrored under OUTDIR. An UltraStar, LRC, ASS or MP3+G song's own audio is its sound.\n\n"
        "Formats:\n");
    for (const auto& f : batchformats()) std::printf("  %-12s %s (%s)\n", f.name, f.help, f.ext);
    std::printf(
        "\n"
        "  -o OUTDIR        the output folder (made when missing)\n"
        "  --to FORMATS     the outputs of every song, separated by commas\n"
        "  --jobs N         songs at once (default: the number of cores, %d here)\n"
        "  --timeout SECS   a song that takes longer fails and its worker is stopped (default 3600; 0: none)\n"
        "  --force          make every output again (else outputs complete and newer than their song are kept)\n"
        "  --shard K/N      make only the K-th of N shares of the songs (balanced by size, the same on\n"
        "                   every machine); the report is then OUTDIR/canzio-batch-K-of-N.tsv\n"
        "  --list           print what a run would make (make or skip, song, output) and stop\n"
        "  --merge-reports OUTDIR\n"
        "                   join the shards' reports of OUTDIR into OUTDIR/canzio-batch.tsv\n"
        "  --quiet, -q      no progress line and no summary\n"
        "Every song is made with the same options:\n"
        "  --bank FILE, --tempo N, --speed P, --transpose N, --guide on|soft|off, --melody N,\n"
        "                   --normalize, --no-normalize and the effects of 'canzio render' (videos, CD+G and\n"
        "                   lyric exports keep to the changed tempo; UltraStar pitches follow the key);\n"
        "                   songs are normalised to -16 LUFS unless --normalize says otherwise\n"
        "  --pal, --ntsc    the MPEG's video standard (default NTSC)\n"
        "  --720p, --1080p, --fps N, --colours B,U,S, --background PIC\n"
        "                   the MP4's size, frame rate, colours and picture, as 'canzio video --mp4' takes them\n"
        "Outputs are written under temporary names and renamed when complete, so running the same\n"
        "command again after Ctrl-C, a crash or a power cut finishes the rest. The report\n"
        "OUTDIR/canzio-batch.tsv has one line per song: song, outputs, status, seconds, message.\n"
        "Exit status: 0 when every song was made, 1 when some failed, 130 when stopped (Ctrl-C).\n",
        batchcores());
}

// A library comes out at one loudness unless the settings already ask for one.
Csettings batchsettings() {
    Csettings set = clisettings();
    // Loudness normalisation is switched on only when the settings have not already chosen a
    // target.
    if (!set.normloud) setnormalize(set, "loudness");
    return set;
}

// What every song is made with, and the arguments that hand the same to a worker.
struct Csongargs {
    Cbatchopts opts;
    // The exact argument tokens that songoption took, so a worker parses the same options and
    // makes songs the same way.
    std::vector<std::string> forward;
};

// The options that decide how a song is made; argother for the rest.
int songoption(const std::vector<std::string>& args, size_t& i, Csongargs& s) {
    // Remembers where the option began, so the option and all the values it consumed are forwarded
    // together.
    const size_t from = i;
    int r = renderoption(args, i, s.opts.set, "batch");
    if (r == argother) {
        Chdargs hd;
        hd.opts = s.opts.hd;
        // hdoption works on a copy, and s.opts.hd changes only when it really took the option.
        r = hdoption(args, i, "batch", hd);
        if (r == argtaken) s.opts.hd = hd.opts;
    }
    if (r == argother && (args[i] == "--pal" || args[i] == "--ntsc")) {
        s.opts.pal = args[i] == "--pal";
        r = argtaken;
    }
    // i points at the last token the option consumed, so the range from..i is copied inclusive.
    if (r == argtaken) s.forward.insert(s.forward.end(), args.begin() + long(from), args.begin() + long(i) + 1);
    return r;
}

std::string selfexe() {
    char b[4096];
    // readlink does not NUL-terminate, so one byte is kept free for the terminator added below.
    ssize_t n = ::readlink("/proc/self/exe", b, sizeof b - 1);
    // When the link cannot be read, the program's folder plus "canzio" is used instead.
    if (n <= 0) return plat::progdir() + "/canzio";
    b[n] = 0;
    return b;
}

// The worker: songs come on standard input, one line each, and their ends go back on standard output.
int runworker(const std::vector<std::string>& args) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // runbatch sets this variable to its own pid. A worker whose parent is no longer that process
    // has lost its runner, because the death signal above fires only if the parent dies after the
    // prctl. Such a worker exits at once.
    if (const char* p = std::getenv("CANZIO_BATCH_PARENT"); p && std::atol(p) != long(getppid())) return 1;
    Csongargs s;
    s.opts.set = batchsettings();
    s.opts.progdir = plat::progdir();
    for (size_t i = 0; i < args.size(); ++i) {
        // The flag that selected worker mode is not itself a song option.
        if (args[i] == "--worker") continue;
        int r = songoption(args, i, s);
        if (r == argother) {
            // Unknown options are reported on the protocol channel as a "fatal" line, which the
            // runner reads instead of stderr.
            std::printf("fatal\t%s\n", escfield("batch: unknown option " + args[i]).c_str());
            return 2;
        }
        // Any result other than taken or unknown, such as a bad value, ends the worker with that
        // code.
        if (r != argtaken) return r;
    }
    Cbatchsong maker(s.opts);
    std::string why;
    if (!maker.loadbank(why)) {
        std::printf("fatal\t%s\n", escfield(why).c_str());
        return 1;
    }
    // "ready" is sent only after the bank has loaded. The flush is needed because stdout is a pipe
    // and would otherwise be buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f = splitfields(line);
        // A song line has the tag, an id, two fields for make, then pairs of format index and
        // output path. For example, 8 fields means two outputs. Lines of any other shape are
        // ignored.
        if (f[0] != "song" || f.size() < 4 || (f.size() - 4) % 2 != 0) continue;
        const std::string id = f[1];
        std::vector<Cbatchout> outs;
        bool good = true;
        for (size_t k = 4; k + 1 < f.size(); k += 2) {
            Cbatchout o;
            o.fmt = std::atoi(f[k].c_str());
            o.path = f[k + 1];
            // An out-of-range format index marks the whole song bad, and make is then never called
            // for it.
            good = good && o.fmt >= 0 && size_t(o.fmt) < batchformats().size();
            outs.push_back(o);
        }
        int last = -1;
        auto progress = [&](int pct, const std::string&) {
            // Only changes of percentage are sent, which keeps the pipe from filling with repeats.
            if (pct == last) return;
            last = pct;
            std::printf("progress\t%s\t%d\n", id.c_str(), pct);
            std::fflush(stdout);
        };
        bool ok = good && maker.make(f[2], outs, f[3], progress, why);
        if (!good) why = "the runner sent an unknown format";
        struct rusage ru = {};
        ::getrusage(RUSAGE_SELF, &ru);
        // ru_maxrss is this worker's peak resident size so far, in kilobytes on Linux, and it is
        // reported with each song.
        std::printf("done\t%s\t%s\t%s\t%ld\n", id.c_str(), ok ? "ok" : "failed", escfield(why).c_str(), ru.ru_maxrss);
        std::fflush(stdout);
    }
    return 0;
}

// The run's one line: songs done, failed and left, songs per minute and the time left.
class Cbatchbar {
public:
    Cbatchbar(bool quiet, const Cbatchrun& run) : run(run), start(plat::msclock()), last(0) {
        // --quiet silences the terminal line but not machine-style progress, which another program
        // may be reading.
        how = quiet && Cprogress::current() != Cprogress::style::machine ? Cprogress::style::none : Cprogress::current();
        tty = isatty(2) != 0;
    }
    void update(bool final) {
        // The bar needs a terminal on stderr. Machine output is written to stdout regardless of a
        // terminal.
        if (how == Cprogress::style::none || (how == Cprogress::style::bar && !tty)) return;
        const uint32_t t = plat::msclock();
        // Redraws are throttled to once a second for machine style and five times a second for the
        // bar. The final call always draws.
        if (!final && t - last < (how == Cprogress::style::machine ? 1000u : 200u)) return;
        last = t;
        const double secs = (t - start) / 1000.0;
        const int made = run.done() + run.failed();
        // Songs per minute. For example, 30 songs ended after 120 s gives 15. Under the first
        // second it shows 0 so as not to show a wild rate.
        const double rate = secs > 1 ? made * 60.0 / secs : 0;
        const double frac = run.fraction();
        // The ETA assumes the remaining fraction goes at the rate so far. At 25% after 60 s it
        // gives 60 × 0.75 / 0.25 = 180 s. A value of -1 means too early to tell.
        const double eta = frac > 0.01 && secs > 1 ? secs * (1 - frac) / frac : -1;
        if (how == Cprogress::style::machine) {
            std::printf("progress=%d done=%d failed=%d left=%d songs_per_min=%.2f elapsed=%.1f", int(frac * 100),
                        run.done(), run.failed(), run.left(), rate, secs);
            if (eta >= 0) std::printf(" eta=%.0f", eta);
            std::printf("\n");
            if (final) std::printf("progress=end elapsed=%.1f\n", secs);
            std::fflush(stdout);
            return;
        }
        char b[200];
        std::snprintf(b, sizeof b, "batch %3d%%  %d done, %d failed, %d left  %.1f songs/min  %s%s", int(frac * 100),
                      run.done(), run.failed(), run.left(), rate, clocktext(secs).c_str(),
                      eta >= 0 && !final ? (" ETA " + clocktext(eta)).c_str() : "");
        // \r returns to the line's start and \033[K erases what a longer previous line left. Only
        // the final line ends with a newline.
        std::fprintf(stderr, "\r%s\033[K%s", b, final ? "\n" : "");
        std::fflush(stderr);
    }

private:
    // The bar reads the runner's counts each time it draws, so the runner must outlive the bar.
    const Cbatchrun& run;
    uint32_t start, last;
    Cprogress::style how;
    bool tty;
};

int runbatch(const std::vector<std::string>& args) {
    // Workers are started with the arguments at ro.workerargs, where --worker comes first.
    if (!args.empty() && args[0] == "--worker") return runworker(args);
    Csongargs s;
    s.opts.set = batchsettings();
    s.opts.progdir = plat::progdir();
    Cbatchplan plan;
    std::string value, formats, merge;
    bool quiet = false, list = false, outgiven = false;
    int jobs = batchcores();
    double timeout = 3600;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        // Song options are tried first so that they are both applied here and forwarded to the
        // workers.
        if (int r = songoption(args, i, s); r != argother) return r;
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), plan.outdir)) return clibad("batch: " + a + " needs a folder");
            outgiven = true;
        } else if (a == "--to") {
            if (!takeopt(args, i, "--to", formats)) return clibad("batch: --to needs formats, for example wav,mp3");
        } else if (a == "--jobs" || a == "-j") {
            if (!takeopt(args, i, a.c_str(), value) || !toint(value, 1, 1024, jobs))
                return clibad("batch: --jobs wants a whole number from 1 to 1024");
        } else if (a == "--timeout") {
            int t = 0;
            if (!takeopt(args, i, "--timeout", value) || !toint(value, 0, 100000000, t))
                return clibad("batch: --timeout wants whole seconds (0: none)");
            timeout = t;
        } else if (a == "--shard") {
            if (!takeopt(args, i, "--shard", value) || !parseshard(value, plan.shard, plan.shards))
                return clibad("batch: --shard wants K/N with 1 <= K <= N, for example 2/4");
        } else if (a == "--merge-reports") {
            if (!takeopt(args, i, "--merge-reports", merge)) return clibad("batch: --merge-reports needs a folder");
        } else if (a == "--force") {
            plan.force = true;
        } else if (a == "--list") {
            list = true;
        } else {
            // Anything else is either -q/--quiet or an unknown option, which quietopt decides.
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    // Arguments that are not options become the inputs in plan.ins.
    int rc = parseargs(args, "batch", usage, option, plan.ins);
    if (rc != argtaken) return rc;

    // Merging reports is a run of its own: the inputs and formats are not needed, and nothing is
    // made.
    if (!merge.empty()) {
        int songs = 0, failed = 0;
        std::string why;
        if (!mergereports(merge, songs, failed, why)) return clifail("batch: " + why);
        // A message that comes with a successful merge is printed but does not change the exit
        // status.
        if (!why.empty()) clifail("batch: " + why);
        if (!quiet) {
            std::fprintf(stderr, "canzio: batch: %d song%s, %d not made\n", songs, songs == 1 ? "" : "s", failed);
            std::printf("%s/canzio-batch.tsv\n", merge.c_str());
        }
        return failed ? 1 : 0;
    }
    if (plan.ins.empty()) return clibad("batch: no songs given; see 'canzio batch --help'");
    if (!outgiven || plan.outdir.empty()) return clibad("batch: no output folder given (-o OUTDIR)");
    if (formats.empty()) return clibad("batch: no formats given (--to wav,mp3,mpeg,mp4)");
    // Walks the comma-separated list. For "wav,mp3" it takes "wav" (p=0, q=3), then "mp3" (p=4,
    // q=7), and stops at p=8. The <= also looks at an empty piece after a trailing comma.
    for (size_t p = 0; p <= formats.size();) {
        size_t q = formats.find(',', p);
        if (q == std::string::npos) q = formats.size();
        std::string f = formats.substr(p, q - p);
        int k = findformat(f);
        if (k < 0) {
            std::string known;
            for (const auto& g : batchformats()) known += (known.empty() ? "" : ", ") + std::string(g.name);
            return clibad("batch: unknown format '" + f + "' (formats: " + known + ")");
        }
        bool dup = false;
        for (int g : plan.fmts) dup = dup || g == k;
        // A format given twice is made once, in the order of its first mention.
        if (!dup) plan.fmts.push_back(k);
        p = q + 1;
    }
    while (plan.outdir.size() > 1 && plan.outdir.back() == '/') plan.outdir.pop_back();

    std::vector<Cbatchitem> items;
    std::string why;
    if (!planbatch(plan, items, why)) return clifail("batch: " + why);
    // --list only reports the plan. Items that planbatch already marked failed are counted and
    // named, and make the exit status 1.
    if (list) {
        int missing = 0;
        for (const auto& it : items) {
            for (const auto& o : it.outs)
                std::printf("%s\t%s\t%s\n", o.fresh ? "skip" : "make", it.song.c_str(), o.path.c_str());
            if (it.st == Cbatchitem::failed) ++missing, clifail("batch: " + it.song + ": " + it.msg);
        }
        return missing ? 1 : 0;
    }
    if (int c = checkinputs("batch", {s.opts.set.bankpath}); c != argtaken) return c;
    std::error_code ec;
    // The error code keeps this from throwing. The write check below reports any failure to create
    // the folder.
    std::filesystem::create_directories(plan.outdir, ec);
    if (access(plan.outdir.c_str(), W_OK) != 0) return clifail("batch: cannot write into " + plan.outdir);

    Cbatchrunopts ro;
    ro.program = selfexe();
    ro.workerargs = {"batch", "--worker"};
    // The text encoding in effect here is passed on explicitly next to the forwarded song options.
    if (!s.opts.set.encoding.empty()) ro.workerargs.insert(ro.workerargs.end(), {"--encoding", s.opts.set.encoding});
    ro.workerargs.insert(ro.workerargs.end(), s.forward.begin(), s.forward.end());
    ro.jobs = jobs;
    ro.timeout = timeout;
    // With fewer songs at once than cores, each render may take the rest, where the renderer can.
    {
        Csettings probe;
        // Cores are shared out among the songs running at once, with at least one thread each. For
        // example, 16 cores with --jobs 4 gives --threads 4.
        std::vector<std::string> t = {"--threads", std::to_string(std::max(1, batchcores() / jobs))};
        size_t i = 0;
        bool given = false;
        for (const auto& f : s.forward) given = given || f == "--threads";
        // The thread option is added only when the user gave none, there are more cores than jobs,
        // and the renderer accepts it. The probe parses into throwaway settings, so s.opts is
        // untouched.
        if (!given && batchcores() > jobs && renderoption(t, i, probe, "batch") == argtaken)
            ro.workerargs.insert(ro.workerargs.end(), t.begin(), t.end());
    }
    ::setenv("CANZIO_BATCH_PARENT", std::to_string(getpid()).c_str(), 1);

    const uint32_t started = plat::msclock();
    Cbatchrun run(items, ro);
    Cbatchbar bar(quiet, run);
    Cstopsignals stopsig;
    // Set from the progress callback when a stop signal arrives, and handed to the runner.
    std::atomic<bool> stop{false};
    // The report is there from the start and follows every song that ends, so that a run killed
    // outright still leaves one that says what was made.
    std::string rwhy;
    const std::string report = reportname(plan.outdir, plan.shard, plan.shards);
    writereport(report, items, rwhy);
    bool ok = run.run(stop, [&](size_t i) {
        if (Cstopsignals::stopped()) stop.store(true);
        bar.update(false);
        // The report is rewritten whenever a real item (not a tick) has left the running state, so
        // it always reflects ended songs.
        if (i != Cbatchrun::tick && items[i].st != Cbatchitem::running) writereport(report, items, rwhy);
    }, why);
    bar.update(true);
    // Read before the report is written so that a signal arriving afterwards does not change the
    // exit status.
    const bool stopped = Cstopsignals::stopped();
    bool written = writereport(report, items, rwhy);
    // These only print. The exit status is decided from ok and written at the end.
    if (!ok) clifail("batch: " + why);
    if (!written) clifail("batch: the report could not be written: " + rwhy);
    int made = 0, skipped = 0, failed = 0, notmade = 0, warned = 0;
    for (const auto& it : items) {
        if (it.st == Cbatchitem::ok) ++made, warned += !it.msg.empty();
        else if (it.st == Cbatchitem::skipped) ++skipped;
        else if (it.st == Cbatchitem::failed) ++failed;
        else ++notmade;
    }
    if (!quiet) {
        // Every entry missing from a list is named; of the other failures and the warnings, the first ones.
        int shown = 0;
        for (const auto& it : items)
            if ((it.st == Cbatchitem::failed && (it.outs.empty() || (ok && shown++ < 20))) ||
                (it.st == Cbatchitem::ok && !it.msg.empty() && shown++ < 20))
                std::fprintf(stderr, "canzio: batch: %s: %s\n", it.song.c_str(), it.msg.c_str());
        const double mins = (plat::msclock() - started) / 60000.0;
        std::fprintf(stderr, "canzio: batch: %d made%s, %d up to date, %d failed%s", made,
                     warned ? (" (" + std::to_string(warned) + " with warnings)").c_str() : "", skipped, failed,
                     notmade ? (", " + std::to_string(notmade) + " not made (stopped)").c_str() : "");
        if (made > 0 && mins > 0)
            std::fprintf(stderr, "; %.1f songs/min, %.0f MB peak memory per worker", made / mins,
                         run.peakkb() / 1024.0);
        std::fprintf(stderr, "\n");
        if (written) std::printf("%s\n", report.c_str());
    }
    // A stop wins over every other outcome, with status 130 as for Ctrl-C.
    if (stopped) return 130;
    return failed || !ok || !written ? 1 : 0;
}

// Registers the command when the program's static objects are initialised.
const bool reg = regcommand({"batch", "make the outputs of many songs at once, on every core", &runbatch});

}  // namespace
