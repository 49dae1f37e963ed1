#include "work/batch.h"

#include "song/song.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileio.h"
#include "platform/sysinfo.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t maxlistline = 4096;
constexpr uint64_t maxreport = uint64_t(1) << 30;
const char* const reporthead = "song\toutput\tstatus\tseconds\tmessage";

bool lowerends(const std::string& s, const char* ext) {
    size_t n = std::strlen(ext);
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != std::tolower(static_cast<unsigned char>(ext[i])))
            return false;
    return true;
}

struct Cfound {
    std::string song, rel;  // rel: the song's path under the output folder, with its extension
    std::string missing;    // an entry of a list that is not there: why
};

bool because(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// Songs of a folder, its sub-folders included; hidden folders (our temporary ones) and the output
// folder itself are left out.
void searchfolder(const std::string& dir, const std::string& outdir, std::vector<Cfound>& found) {
    std::error_code ec;
    const fs::path out = fs::weakly_canonical(outdir, ec);
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        std::error_code e2;
        if (it->is_directory(e2)) {
            if ((!name.empty() && name[0] == '.') || fs::weakly_canonical(p, e2) == out) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(e2) || !issongfile(p.string())) continue;
        // Named where it stands, not where a link points: an output never lands outside the output folder.
        std::string rel = p.lexically_relative(dir).lexically_normal().string();
        if (rel.empty() || rel.rfind("..", 0) == 0) rel = name;
        found.push_back({p.string(), rel, ""});
    }
}

bool addinput(const std::string& in, const std::string& outdir, std::vector<Cfound>& found, int depth,
              std::string& why) {
    if (!in.empty() && in[0] == '@') {
        if (depth > 0) return because(why, in + ": a list may not name another list");
        std::ifstream f(in.substr(1));
        if (!f) return because(why, in.substr(1) + ": the list could not be read");
        std::string line;
        while (std::getline(f, line)) {
            if (line.size() > maxlistline) return because(why, in.substr(1) + ": a line is too long");
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            // One entry gone from a list costs that entry only: the others are made, and the
            // report names every one that is missing.
            std::string w;
            if (!addinput(line, outdir, found, depth + 1, w)) {
                if (line[0] == '@') return because(why, w);
                found.push_back({line, "", w.rfind(line + ": ", 0) == 0 ? w.substr(line.size() + 2) : w});
            }
        }
        return true;
    }
    struct stat st;
    if (::stat(in.c_str(), &st) != 0) return because(why, in + ": no such file or folder");
    if (S_ISDIR(st.st_mode)) {
        searchfolder(in, outdir, found);
        return true;
    }
    if (!S_ISREG(st.st_mode)) return because(why, in + ": not a regular file");
    found.push_back({in, plat::basename(in), ""});
    return true;
}

std::string dropext(const std::string& rel) {
    size_t slash = rel.rfind('/');
    size_t dot = rel.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1))
        return rel;
    return rel.substr(0, dot);
}

bool wavecomplete(const std::string& path, uint64_t size) {
    int fd = plat::openregular(path);
    if (fd < 0) return false;
    unsigned char h[12];
    bool ok = ::read(fd, h, sizeof h) == ssize_t(sizeof h) && std::memcmp(h, "RIFF", 4) == 0 &&
              std::memcmp(h + 8, "WAVE", 4) == 0;
    ::close(fd);
    uint32_t riff = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
    return ok && uint64_t(riff) + 8 == size;
}

std::string clean(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return r;
}

}  // namespace

bool issongname(const std::string& name) {
    return lowerends(name, ".kar") || lowerends(name, ".mid") || lowerends(name, ".midi");
}

bool issongfile(const std::string& path) {
    if (issongname(path)) return true;
    songfmt f;
    if (!songformat(path, f)) return false;
    // An MP3+G pair is found once, by its graphics; a zip only when it holds them.
    if (f == songfmt::mp3g && lowerends(path, ".zip")) return zipholdscdg(path);
    return true;
}

const char* Cbatchfmt::suffix(const std::string& path) const {
    const char* best = nullptr;
    for (const char* e : {ext, ext2, ext3, ext4})
        if (e && lowerends(path, e) && (!best || std::strlen(e) > std::strlen(best))) best = e;
    return best ? best : ext;
}

int findformat(const std::string& name) {
    const auto& t = batchformats();
    for (size_t i = 0; i < t.size(); ++i)
        if (name == t[i].name) return static_cast<int>(i);
    return -1;
}

bool Cbatchitem::tomake() const {
    for (const auto& o : outs)
        if (!o.fresh) return true;
    return false;
}

bool parseshard(const std::string& s, int& k, int& n) {
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%u/%u%c", &a, &b, &tail) != 2) return false;
    if (b < 1 || b > 100000 || a < 1 || a > b) return false;
    k = int(a);
    n = int(b);
    return true;
}

std::vector<bool> shardof(const std::vector<uint64_t>& sizes, int k, int n) {
    std::vector<uint64_t> load(size_t(n), 0);
    std::vector<bool> mine(sizes.size(), false);
    for (size_t i = 0; i < sizes.size(); ++i) {
        size_t best = 0;
        for (size_t j = 1; j < load.size(); ++j)
            if (load[j] < load[best]) best = j;
        load[best] += sizes[i] + 1;  // + 1: empty files are spread too
        mine[i] = int(best) == k - 1;
    }
    return mine;
}

bool outfresh(const std::string& out, const std::string& song) {
    struct stat so, ss;
    if (::stat(out.c_str(), &so) != 0 || !S_ISREG(so.st_mode) || so.st_size <= 0) return false;
    if (::stat(song.c_str(), &ss) != 0) return false;
    if (so.st_mtim.tv_sec < ss.st_mtim.tv_sec ||
        (so.st_mtim.tv_sec == ss.st_mtim.tv_sec && so.st_mtim.tv_nsec < ss.st_mtim.tv_nsec))
        return false;
    if (plat::hasext(out, ".wav")) return wavecomplete(out, uint64_t(so.st_size));
    return true;
}

bool planbatch(const Cbatchplan& p, std::vector<Cbatchitem>& items, std::string& why) {
    items.clear();
    std::vector<Cfound> found;
    for (const auto& in : p.ins)
        if (!addinput(in, p.outdir, found, 0, why)) return false;
    // One song named twice (a folder and a file in it) is made once.
    std::set<std::string> seen;
    std::vector<Cfound> songs;
    for (auto& f : found) {
        if (!f.missing.empty()) {
            Cbatchitem it;
            it.song = f.song;
            it.st = Cbatchitem::failed;
            it.msg = f.missing;
            items.push_back(std::move(it));
            continue;
        }
        std::error_code ec;
        std::string key = fs::weakly_canonical(f.song, ec).string();
        if (seen.insert(ec ? f.song : key).second) songs.push_back(std::move(f));
    }
    // Output stems: a.kar and a.mid in one folder would both be a.wav; they keep their extension.
    std::map<std::string, int> stems;
    for (const auto& s : songs) ++stems[dropext(s.rel)];
    std::set<std::string> taken;
    for (auto& s : songs) {
        Cbatchitem it;
        it.song = s.song;
        it.size = plat::filesize(s.song);
        std::string stem = stems[dropext(s.rel)] > 1 ? s.rel : dropext(s.rel);
        for (int n = 2; !taken.insert(stem).second; ++n) stem = dropext(s.rel) + "-" + std::to_string(n);
        std::string base = p.outdir + "/" + stem;
        size_t slash = base.rfind('/');
        it.tmpdir = base.substr(0, slash) + "/.canzio-part-" + base.substr(slash + 1);
        for (int f : p.fmts) {
            const Cbatchfmt& fm = batchformats()[size_t(f)];
            bool fresh = !p.force;
            for (const char* ext : {fm.ext, fm.ext2, fm.ext3, fm.ext4}) {
                if (!ext) continue;
                Cbatchout o;
                o.fmt = f;
                o.path = base + ext;
                fresh = fresh && outfresh(o.path, s.song);
                it.outs.push_back(o);
            }
            // A format's files are made together.
            for (auto& o : it.outs)
                if (o.fmt == f) o.fresh = fresh;
        }
        std::stable_sort(it.outs.begin(), it.outs.end(),
                         [](const Cbatchout& a, const Cbatchout& b) { return a.fmt < b.fmt; });
        if (!it.tomake()) it.st = Cbatchitem::skipped;
        items.push_back(std::move(it));
    }
    std::sort(items.begin(), items.end(), [](const Cbatchitem& a, const Cbatchitem& b) {
        return a.size != b.size ? a.size > b.size : a.song < b.song;
    });
    if (p.shards > 1) {
        std::vector<uint64_t> sizes;
        for (const auto& it : items) sizes.push_back(it.size);
        std::vector<bool> mine = shardof(sizes, p.shard, p.shards);
        std::vector<Cbatchitem> kept;
        for (size_t i = 0; i < items.size(); ++i)
            if (mine[i]) kept.push_back(std::move(items[i]));
        items.swap(kept);
    }
    return true;
}

const char* statename(Cbatchitem::state s) {
    switch (s) {
    case Cbatchitem::pending: return "pending";
    case Cbatchitem::running: return "running";
    case Cbatchitem::ok: return "ok";
    case Cbatchitem::skipped: return "skipped";
    case Cbatchitem::failed: return "failed";
    case Cbatchitem::stopped: return "stopped";
    }
    return "?";
}

std::string reportname(const std::string& outdir, int shard, int shards) {
    if (shards <= 1) return outdir + "/canzio-batch.tsv";
    return outdir + "/canzio-batch-" + std::to_string(shard) + "-of-" + std::to_string(shards) + ".tsv";
}

namespace {
bool writelines(const std::string& path, const std::vector<std::string>& lines, std::string& why) {
    std::string tmp;
    int fd = plat::opentemp(path, tmp);
    if (fd < 0) return because(why, plat::ioerror(path, errno));
    std::string text = std::string(reporthead) + "\n";
    for (const auto& l : lines) text += l + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return because(why, plat::ioerror(path, e ? e : EIO));
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return because(why, plat::ioerror(path, e));
    }
    ::chmod(tmp.c_str(), 0644);
    if (!plat::committemp(tmp, path)) return because(why, plat::ioerror(path, errno));
    return true;
}
}  // namespace

bool writereport(const std::string& path, const std::vector<Cbatchitem>& items, std::string& why) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& it : items) {
        std::string outs;
        for (const auto& o : it.outs) outs += (outs.empty() ? "" : ";") + o.path;
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", it.secs);
        rows.push_back({it.song, clean(it.song) + "\t" + clean(outs) + "\t" + statename(it.st) + "\t" + secs + "\t" +
                                     clean(it.msg)});
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> lines;
    for (auto& r : rows) lines.push_back(std::move(r.second));
    return writelines(path, lines, why);
}

bool mergereports(const std::string& outdir, int& songs, int& failed, std::string& why) {
    songs = failed = 0;
    std::map<int, std::set<int>> shards;  // shard count -> shards present
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::directory_iterator it(outdir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        unsigned k = 0, n = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "canzio-batch-%u-of-%u.ts%7s", &k, &n, tail) != 3 || std::string(tail) != "v")
            continue;
        if (k < 1 || k > n) continue;
        if (fs::file_size(it->path(), ec) > maxreport) return because(why, it->path().string() + ": too large");
        std::ifstream f(it->path());
        std::string line;
        bool head = true;
        while (std::getline(f, line)) {
            if (head) {
                head = false;
                if (line == reporthead) continue;
            }
            if (line.empty()) continue;
            lines.push_back(line);
        }
        shards[int(n)].insert(int(k));
    }
    if (ec) return because(why, outdir + ": " + ec.message());
    if (shards.empty()) return because(why, outdir + ": no shard reports (canzio-batch-K-of-N.tsv) found");
    if (shards.size() > 1) return because(why, outdir + ": shard reports of different share counts; remove the old ones");
    std::string missing;
    int n = shards.begin()->first;
    for (int k = 1; k <= n; ++k)
        if (!shards.begin()->second.count(k)) missing += (missing.empty() ? "" : ", ") + std::to_string(k);
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) {
        ++songs;
        std::vector<std::string> f;
        size_t p = 0;
        for (int i = 0; i < 3; ++i) {
            size_t q = l.find('\t', p);
            f.push_back(l.substr(p, q == std::string::npos ? std::string::npos : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        if (f.size() < 3 || (f[2] != "ok" && f[2] != "skipped")) ++failed;
    }
    if (!writelines(outdir + "/canzio-batch.tsv", lines, why)) return false;
    if (!missing.empty()) {
        why = "the report of share " + missing + " of " + std::to_string(n) + " is missing";
        ++failed;
    }
    return true;
}

std::string escfield(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\\') r += "\\\\";
        else if (c == '\t') r += "\\t";
        else if (c == '\n') r += "\\n";
        else r += c;
    }
    return r;
}

std::string unescfield(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            r += s[i];
            continue;
        }
        char c = s[++i];
        r += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return r;
}

std::vector<std::string> splitfields(const std::string& line) {
    std::vector<std::string> f;
    size_t p = 0;
    for (;;) {
        size_t q = line.find('\t', p);
        f.push_back(unescfield(line.substr(p, q == std::string::npos ? std::string::npos : q - p)));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return f;
}
