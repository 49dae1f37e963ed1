#include "work/mp3gjob.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "midi/songtags.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "work/mp3conv.h"
#include "work/zipwr.h"

std::string mp3gbase(const std::string& out) {
    for (const char* e : {".zip", ".cdg", ".mp3"}) {
        const std::string ext = e;
        if (out.size() > ext.size()) {
            std::string tail = out.substr(out.size() - ext.size());
            for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (tail == ext) return out.substr(0, out.size() - ext.size());
        }
    }
    return out;
}

Cmp3gjob::Cmp3gjob(const Cmidfil& song, std::string wave, std::string out, bool zip, Ccdgopts opts,
                   std::string progdir)
    : song(song), wave(std::move(wave)), out(std::move(out)), progdir(std::move(progdir)), zip(zip),
      opts(std::move(opts)) {}

Cmp3gjob::~Cmp3gjob() = default;

bool Cmp3gjob::run(Cworklis* listener) {
    err.clear();
    files.clear();
    const std::string base = mp3gbase(out), name = plat::basename(base);
    auto finish = [&](bool ok) {
        if (listener) listener->done({ok, halted.load(), {}});
        return ok;
    };
    // The pieces are made beside the output, so that putting them in place is a rename.
    std::string dir;
    {
        const size_t slash = base.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
        std::string tmpl = folder + "/." + name + ".mp3g.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            err = plat::ioerror(zip ? out : base + ".mp3", errno);
            return finish(false);
        }
        dir = buf.data();
    }
    struct Cgone {
        std::string d;
        ~Cgone() {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    } gone{dir};
    const std::string mp3 = dir + "/" + name + ".mp3", cdgf = dir + "/" + name + ".cdg";

    // 1. The sound.
    {
        Cmp3conv c(progdir, [listener](int pct, const std::string& t) {
            if (listener) listener->progress({pct * 95 / 100, 0, 0, "mp3 " + t});
        });
        c.settags(Cmp3conv::tagsof(songtags(song)));
        const bool started = !halted.load() && c.start(wave, mp3);
        while (started && c.running()) {
            if (halted.load() || (stopwhen && stopwhen())) {
                halted = true;
                c.abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        c.wait();
        const Cconresult r = c.result();
        if (!started || !r.ok()) {
            if (halted.load() || r.aborted) {
                halted = true;
                err = "stopped";
            } else if (!r.started) {
                err = "cannot run " + Cmp3conv::program(progdir);
            } else {
                err = "the MP3 encoder failed: " +
                      (r.lastline.empty() ? "exit status " + std::to_string(r.exitcode) : r.lastline);
            }
            return finish(false);
        }
    }
    // 2. The graphics, as long as the MP3 plays.
    cdg = std::make_unique<Ccdgjob>(song, mp3, cdgf, opts);
    if (!cdg->run()) {
        err = cdg->error();
        return finish(false);
    }
    if (listener) listener->progress({98, 0, 0, "cdg"});
    // 3. In place.
    if (zip) {
        if (!writezip(out, {{name + ".mp3", mp3}, {name + ".cdg", cdgf}}, err)) return finish(false);
        files.push_back(out);
    } else {
        if (!placefile(mp3, base + ".mp3", err) || !placefile(cdgf, base + ".cdg", err)) return finish(false);
        files.push_back(base + ".mp3");
        files.push_back(base + ".cdg");
    }
    if (listener) listener->progress({100, 0, 0, "mp3+g"});
    return finish(true);
}
