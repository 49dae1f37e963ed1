// MP3+G songs: a .zip holding NAME.mp3 and NAME.cdg, or the two files side by side. The graphics
// stay in memory; the sound is a file FFmpeg reads (from a zip: extracted into a folder of its own
// that goes when the last copy of the song does).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/textenc.h"
#include "platform/fileio.h"
#include "song/audiodec.h"
#include "song/song.h"
#include "song/zipread.h"

namespace fs = std::filesystem;

namespace {

// The sound beside or with the graphics, best first: what hosts pair a .cdg with.
const char* const audioexts[] = {".mp3", ".ogg", ".flac", ".wav", ".m4a", ".opus"};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Where name's extension starts (npos when it has none); name has no folder.
size_t extat(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

int audiorank(const std::string& ext) {
    for (size_t i = 0; i < std::size(audioexts); ++i)
        if (ext == audioexts[i]) return int(i);
    return -1;
}

// A whole regular file of at most max bytes.
bool slurp(const std::string& path, size_t max, std::string& bytes, std::string& err) {
    int fd = plat::openregular(path);
    if (fd < 0) {
        err = errno == EINVAL ? path + ": not a file" : plat::ioerror(path, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > max) {
        ::close(fd);
        err = path + ": too large for an MP3+G song";
        return false;
    }
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            err = r < 0 ? plat::ioerror(path, errno) : path + ": changed while being read";
            ::close(fd);
            return false;
        }
        got += size_t(r);
    }
    ::close(fd);
    return true;
}

// CD+G packets: whole 24-byte packets (a cut-off last one is dropped, as players do) of which some
// draw, i.e. carry the graphics command.
bool checkcdg(std::vector<uint8_t>& cdg, std::string& why) {
    cdg.resize(cdg.size() / cdgpackbytes * cdgpackbytes);
    for (size_t i = 0; i < cdg.size(); i += cdgpackbytes)
        if ((cdg[i] & 0x3F) == 0x09) return true;
    why = cdg.empty() ? "its graphics are empty" : "its graphics are not CD+G";
    return false;
}

// "Artist - Title", with a disc's track code before it ("SC8125-01 - Artist - Title") left out.
void namedtags(const std::string& stem, Cxlyrics& lyr) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        size_t d = stem.find(" - ", from);
        parts.push_back(stem.substr(from, d == std::string::npos ? std::string::npos : d - from));
        if (d == std::string::npos) break;
        from = d + 3;
    }
    auto code = [](const std::string& s) {
        return s.find(' ') == std::string::npos && std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (parts.size() > 2 && code(parts[0])) parts.erase(parts.begin());
    if (parts.size() >= 2 && !parts[0].empty()) {
        lyr.artist = parts[0];
        parts.erase(parts.begin());
        std::string t;
        for (const std::string& p : parts) t += (t.empty() ? "" : " - ") + p;
        lyr.title = t;
    } else {
        lyr.title = stem;
    }
}

// A name from outside (a file or zip entry) as UTF-8 text.
std::string text(const std::string& s) { return isutf8(s.data(), s.size()) ? s : cp1252toutf8(s.data(), s.size()); }

// Title, artist and the rest from the sound's tags, else from the song's file name.
void settags(const std::string& stem, Csong& s) {
    Caudiotags t;
    audiotags(s.audio, t);
    Cxlyrics& l = s.lyr;
    l.title = t.title;
    l.artist = t.artist;
    l.album = t.album;
    l.year = t.year;
    l.genre = t.genre;
    if (l.title.empty() || l.artist.empty()) {
        Cxlyrics n;
        namedtags(text(stem), n);
        if (l.title.empty()) l.title = n.title;
        if (l.artist.empty()) l.artist = n.artist;
    }
    if (l.title.empty()) l.title = "Untitled";
    l.tagged = !l.artist.empty();
    if (l.artist.empty()) l.artist = "Unknown";
}

// The last part of an entry's name, when it can serve as a file name; "" when not.
std::string safename(const std::string& entry) {
    size_t cut = entry.find_last_of("/\\");
    std::string n = cut == std::string::npos ? entry : entry.substr(cut + 1);
    if (n.empty() || n == "." || n == ".." || n.size() > 200) return "";
    for (unsigned char c : n)
        if (c < 0x20 || c == 0x7F) return "";
    return n;
}

// A folder of its own for the extracted sound, removed with everything in it when the last copy
// of the song goes.
std::shared_ptr<void> scratchdir(std::string& dir, std::string& err) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "canzio-mp3g-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        err = plat::ioerror(base.string(), errno);
        return nullptr;
    }
    dir = tmpl;
    return std::shared_ptr<void>(new std::string(dir), [](void* p) {
        auto* d = static_cast<std::string*>(p);
        std::error_code e;
        fs::remove_all(*d, e);
        delete d;
    });
}

}  // namespace

bool rdmp3g(const std::string& path, const std::string& bytes, const Csongopts&, Csong& s, std::string& err) {
    s.fmt = songfmt::mp3g;
    s.path = path;
    Czipread z;
    if (!z.open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        err = path + ": " + z.error();
        return false;
    }
    // The graphics and the sound of the same name; failing that, the only pair there is.
    const Czipitem* cdg = nullptr;
    const Czipitem* snd = nullptr;
    std::vector<const Czipitem*> cdgs, snds;
    for (const Czipitem& it : z.items()) {
        const std::string n = safename(it.name);
        const size_t dot = extat(n);
        if (dot == std::string::npos) continue;
        const std::string ext = lower(n.substr(dot));
        if (ext == ".cdg") cdgs.push_back(&it);
        else if (audiorank(ext) >= 0) snds.push_back(&it);
    }
    auto stemof = [](const Czipitem* it) {
        const std::string n = lower(safename(it->name));
        return n.substr(0, extat(n));
    };
    auto byname = [](const Czipitem* a, const Czipitem* b) { return a->name < b->name; };
    std::sort(cdgs.begin(), cdgs.end(), byname);
    for (const Czipitem* c : cdgs) {
        int best = -1;
        for (const Czipitem* a : snds) {
            const int r = audiorank(lower(fs::path(safename(a->name)).extension().string()));
            if (stemof(a) == stemof(c) && (best < 0 || r < best)) best = r, snd = a;
        }
        if (snd) {
            cdg = c;
            break;
        }
    }
    if (!cdg && cdgs.size() == 1 && snds.size() == 1) cdg = cdgs[0], snd = snds[0];
    if (!cdg) {
        err = path + (cdgs.empty() ? ": no CD+G graphics (.cdg) in this zip"
                                   : snds.empty() ? ": no sound (.mp3) in this zip" : ": no .cdg and .mp3 of the same name in this zip");
        return false;
    }
    std::string why;
    if (!z.extract(*cdg, s.cdg, maxcdgbytes)) {
        err = path + ": " + z.error();
        return false;
    }
    if (!checkcdg(s.cdg, why)) {
        err = path + ": " + cdg->name + ": " + why;
        return false;
    }
    std::vector<uint8_t> sound;
    if (!z.extract(*snd, sound)) {
        err = path + ": " + z.error();
        return false;
    }
    std::string dir;
    s.scratch = scratchdir(dir, err);
    if (!s.scratch) return false;
    std::string name = safename(snd->name);
    if (name.empty() || name[0] == '.') name = "sound" + lower(fs::path(name).extension().string());
    s.audio = dir + "/" + name;
    int fd = ::open(s.audio.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && plat::writeall(fd, sound.data(), sound.size());
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        err = plat::ioerror(s.audio, errno);
        return false;
    }
    if (!ok) {
        err = plat::ioerror(s.audio, e);
        return false;
    }
    const std::string zipname = fs::path(path).filename().string();
    const size_t dot = extat(zipname);
    settags(zipname.substr(0, dot), s);
    return true;
}

bool rdmp3g(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    s.fmt = songfmt::mp3g;
    s.path = path;
    const std::string file = fs::path(path).filename().string();
    const size_t dot = extat(file);
    const std::string ext = dot == std::string::npos ? "" : lower(file.substr(dot));
    std::string bytes;
    if (ext != ".cdg") {
        if (!slurp(path, maxmp3gbytes, bytes, err)) return false;
        if (!rdmp3g(path, bytes, o, s, err)) return false;
    } else {
        if (!slurp(path, maxcdgbytes, bytes, err)) return false;
        s.cdg.assign(bytes.begin(), bytes.end());
        std::string why;
        if (!checkcdg(s.cdg, why)) {
            err = path + ": " + why;
            return false;
        }
        // The sound of the same name beside it, the name's case aside where none matches exactly.
        const std::string stem = file.substr(0, dot), lstem = lower(stem);
        const fs::path dir = fs::path(path).parent_path();
        std::string best;
        int bestrank = 0;
        std::error_code ec;
        for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            const size_t d = extat(n);
            if (d == std::string::npos || lower(n.substr(0, d)) != lstem) continue;
            const int r = audiorank(lower(n.substr(d)));
            if (r < 0 || !it->is_regular_file(ec)) continue;
            const int rank = r * 2 + (n.substr(0, d) != stem);
            if (best.empty() || rank < bestrank) best = it->path().string(), bestrank = rank;
        }
        if (best.empty()) {
            err = path + ": no " + stem + ".mp3 beside it";
            return false;
        }
        s.audio = best;
        settags(stem, s);
    }
    // The sound must be there to be played: its length, read without decoding it.
    std::string why;
    const double len = audiolen(s.audio, why);
    if (len <= 0) {
        err = ext == ".cdg" ? why : path + ": " + fs::path(s.audio).filename().string() + why.substr(std::min(why.size(), s.audio.size()));
        return false;
    }
    s.lyr.end = len;
    return true;
}
