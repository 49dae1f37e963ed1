#include "work/batchrun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "platform/childproc.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"

namespace {
constexpr int pollms = 100;
constexpr size_t linecap = 1 << 16;  // a worker's line longer than this is cut
constexpr int maxstarts = 3;         // workers that die before they are ready, in a row

double now() { return plat::msclock() / 1000.0; }

void removetmp(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::string signame(int code) {
    if (code <= 128) return "exit status " + std::to_string(code);
    int sig = code - 128;
    const char* d = strsignal(sig);
    return std::string("signal ") + std::to_string(sig) + (d ? std::string(", ") + d : "");
}
}  // namespace

int batchcores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

struct Cbatchrun::Cworker {
    plat::Cchild child;
    bool ready = false;
    size_t item = tick;  // the song it is making
    double since = 0;
    std::string outbuf, errbuf, lasterr;
};

Cbatchrun::Cbatchrun(std::vector<Cbatchitem>& it, Cbatchrunopts o) : items(it), opts(std::move(o)) {
    if (opts.jobs < 1) opts.jobs = 1;
    for (const auto& i : items) {
        if (i.st == Cbatchitem::skipped) ++ndone;
        if (i.st == Cbatchitem::pending) ++nleft, total += i.size + 1;
        if (i.st == Cbatchitem::failed) ++nfailed, total += i.size + 1;  // an entry of a list that is missing
    }
}

double Cbatchrun::fraction() const {
    if (total == 0) return 1;
    double part = 0;
    for (const auto& i : items) {
        if (i.st == Cbatchitem::skipped || i.st == Cbatchitem::pending) continue;
        double share = i.st == Cbatchitem::running ? i.pct / 100.0 : 1.0;
        part += share * double(i.size + 1);
    }
    return part / double(total);
}

bool Cbatchrun::startworker(Cworker& w, std::string& why) {
    std::vector<std::string> args = {opts.program};
    args.insert(args.end(), opts.workerargs.begin(), opts.workerargs.end());
    w = Cworker();
    if (!plat::spawnchild(opts.program, args, w.child)) {
        why = opts.program + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Cbatchrun::finishitem(Cworker& w, Cbatchitem::state st, const std::string& msg) {
    if (w.item == tick) return;
    Cbatchitem& it = items[w.item];
    it.st = st;
    it.msg = msg;
    it.secs = now() - w.since;
    if (st == Cbatchitem::ok) it.pct = 100, ++ndone;
    if (st == Cbatchitem::failed) ++nfailed;
    --nleft;
    size_t idx = w.item;
    w.item = tick;
    if (change) change(idx);
}

void Cbatchrun::killworker(Cworker& w, Cbatchitem::state st, const std::string& msg) {
    plat::endchild(w.child, SIGKILL);
    if (w.item != tick) {
        removetmp(items[w.item].tmpdir);
        if (st == Cbatchitem::stopped) {
            // Not made, not failed: a later run makes it.
            Cbatchitem& it = items[w.item];
            it.st = st;
            it.msg = msg;
            it.secs = now() - w.since;
            --nleft;
            size_t idx = w.item;
            w.item = tick;
            if (change) change(idx);
        } else {
            finishitem(w, st, msg);
        }
    }
    w.ready = false;
}

bool Cbatchrun::run(const std::atomic<bool>& stop, const changefn& ch, std::string& why) {
    change = ch;
    size_t next = 0;
    auto pending = [&] {
        while (next < items.size() && items[next].st != Cbatchitem::pending) ++next;
        return next < items.size();
    };
    if (!pending()) return true;
    const int n = std::min<int>(opts.jobs, nleft);
    std::vector<Cworker> ws(static_cast<size_t>(n));
    int deaths = 0;  // workers that ended before being ready, in a row
    for (auto& w : ws)
        if (!startworker(w, why)) {
            for (auto& v : ws) plat::endchild(v.child, SIGKILL);
            return false;
        }
    bool fatal = false;
    while (!stop.load()) {
        // A worker that went away is replaced while songs are left.
        for (auto& w : ws)
            if (w.child.pid <= 0 && pending() && !startworker(w, why)) fatal = true;
        if (fatal) break;
        // Songs to ready workers.
        for (auto& w : ws) {
            if (w.child.pid <= 0 || !w.ready || w.item != tick || !pending()) continue;
            Cbatchitem& it = items[next];
            std::string line = "song\t" + std::to_string(next) + "\t" + escfield(it.song) + "\t" + escfield(it.tmpdir);
            for (const auto& o : it.outs)
                if (!o.fresh) line += "\t" + std::to_string(o.fmt) + "\t" + escfield(o.path);
            w.item = next;
            w.since = now();
            it.st = Cbatchitem::running;
            it.pct = 0;
            ++next;
            if (change) change(w.item);
            const std::string sent = line + "\n";
            if (!plat::writeall(w.child.in, sent.data(), sent.size()))
                killworker(w, Cbatchitem::failed, "the worker went away");
        }
        // Done when nothing runs and nothing is left.
        bool busy = false;
        for (auto& w : ws) busy = busy || w.item != tick;
        if (!busy && !pending()) break;

        std::vector<pollfd> fds;
        for (auto& w : ws) {
            if (w.child.pid <= 0) continue;
            fds.push_back(pollfd{w.child.out, POLLIN, 0});
            fds.push_back(pollfd{w.child.err, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), pollms);
        for (auto& w : ws) {
            if (w.child.pid <= 0) continue;
            char buf[4096];
            bool ended = false;
            for (int which = 0; which < 2; ++which) {
                int fd = which == 0 ? w.child.out : w.child.err;
                std::string& acc = which == 0 ? w.outbuf : w.errbuf;
                pollfd p = {fd, POLLIN, 0};
                while (::poll(&p, 1, 0) > 0) {
                    ssize_t r = ::read(fd, buf, sizeof buf);
                    if (r <= 0) {
                        if (which == 0) ended = true;
                        break;
                    }
                    acc.append(buf, size_t(r));
                    if (acc.size() > linecap && acc.find('\n') == std::string::npos) acc.resize(linecap / 2);
                }
                size_t nl;
                while ((nl = acc.find('\n')) != std::string::npos) {
                    std::string line = acc.substr(0, nl);
                    acc.erase(0, nl + 1);
                    if (which == 1) {
                        if (!line.empty()) w.lasterr = line;
                        continue;
                    }
                    std::vector<std::string> f = splitfields(line);
                    if (f[0] == "ready") {
                        w.ready = true;
                        deaths = 0;
                    } else if (f[0] == "fatal" && f.size() >= 2) {
                        why = f[1];
                        fatal = true;
                    } else if (f[0] == "progress" && f.size() >= 3 && w.item != tick) {
                        items[w.item].pct = std::atoi(f[2].c_str());
                        if (change) change(w.item);
                    } else if (f[0] == "done" && f.size() >= 4 && w.item != tick) {
                        if (f.size() >= 5) peak = std::max(peak, std::atol(f[4].c_str()));
                        finishitem(w, f[2] == "ok" ? Cbatchitem::ok : Cbatchitem::failed, f[3]);
                    }
                }
            }
            if (fatal) break;
            if (ended) {
                int code = plat::endchild(w.child, SIGKILL);
                if (!w.ready) ++deaths;
                std::string msg = "the worker crashed (" + signame(code) + ")";
                if (!w.lasterr.empty()) msg += ": " + w.lasterr;
                if (w.item != tick) {
                    removetmp(items[w.item].tmpdir);
                    finishitem(w, Cbatchitem::failed, msg);
                }
                if (deaths >= maxstarts) {
                    why = "the workers cannot start: " + msg;
                    fatal = true;
                    break;
                }
                continue;
            }
            if (w.item != tick && opts.timeout > 0 && now() - w.since > opts.timeout) {
                char t[64];
                std::snprintf(t, sizeof t, "timed out after %.0f s (--timeout)", opts.timeout);
                killworker(w, Cbatchitem::failed, t);
            }
        }
        if (fatal) break;
        if (change) change(tick);
    }
    const Cbatchitem::state st = fatal ? Cbatchitem::failed : Cbatchitem::stopped;
    for (auto& w : ws) {
        if (w.child.pid <= 0) continue;
        if (w.item == tick) {
            // An idle worker ends at the end of its input.
            ::close(w.child.in);
            w.child.in = -1;
            int code = -1;
            for (int i = 0; i < 20 && (code = plat::pollchild(w.child)) < 0 && w.child.pid > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (w.child.pid > 0) plat::endchild(w.child, SIGKILL);
            else plat::endchild(w.child, 0);
        } else {
            killworker(w, st, fatal ? why : "stopped");
        }
    }
    if (!fatal)
        for (auto& it : items)
            if (it.st == Cbatchitem::pending) it.st = Cbatchitem::stopped, it.msg = "not started", --nleft;
    if (fatal) {
        for (auto& it : items)
            if (it.st == Cbatchitem::pending) it.st = Cbatchitem::failed, it.msg = why, ++nfailed, --nleft;
        return false;
    }
    return true;
}
