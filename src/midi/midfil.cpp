#include "midi/midfil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/limits.h"
#include "base/textenc.h"
#include "midi/bytesrc.h"
#include "midi/chaninfo.h"
#include "platform/fileio.h"
#include "platform/msgbox.h"

namespace {

const char* const badfile = "Cmidfil::rdmidi\nError while reading midi file";

// Text, copyright, names, lyrics, markers and cue points.
bool istextev(const Cmidev& e) { return e.kind() == evmeta && e.metatyp() >= 1 && e.metatyp() <= 7 && e.data(); }

size_t textlen(const Cmidev& e) {
    const void* z = std::memchr(e.data(), 0, e.len());
    return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - e.data()) : e.len();
}

// The song's text in one piece for the detector: the syllables of a line run on, other texts
// stand on lines of their own.
std::string alltext(const Cmidfil& mf) {
    std::string s;
    for (const auto& t : mf.tracks)
        for (const Cmidev* e = t->head; e; e = e->next) {
            if (!istextev(*e)) continue;
            size_t n = textlen(*e);
            s.append(reinterpret_cast<const char*>(e->data()), n);
            bool syll = (e->metatyp() == metatext || e->metatyp() == metalyric) && n > 0 && e->data()[0] != '@';
            if (!syll) s += '\n';
        }
    return s;
}

// At most maxtext bytes of UTF-8 that end on a whole character, so a capped reader keeps valid text.
void capchars(std::string& s) {
    if (s.size() <= maxtext) return;
    size_t n = maxtext;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    s.resize(n);
}

bool readall(int fh, std::vector<uint8_t>& out) {
    struct stat st;
    if (fstat(fh, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = ::read(fh, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;  // the file shrank while we read it
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return true;
}

// A chunk that is not a track but looks like one (four printable identifier bytes and a length
// that fits in the file) is skipped; returns false when the next chunk is not such a chunk.
bool skipforeign(Cbytesrc& src) {
    if (src.left() < 8) return false;
    const uint8_t* id = src.here();
    if (std::memcmp(id, "MTrk", 4) == 0) return false;
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e) return false;
    uint32_t len = uint32_t(id[4]) << 24 | uint32_t(id[5]) << 16 | uint32_t(id[6]) << 8 | id[7];
    if (len > src.left() - 8) return false;
    src.skip(8 + size_t(len));
    return true;
}

}  // namespace

Cmidfil::~Cmidfil() {
    tracks.clear();
    clrinfo();
}

bool Cmidfil::rdmidi() {
    fh = plat::openregular(path);
    if (fh < 0) {
        loaded = false;
        rdwhy = errno == ENOENT ? "no such file" : errno == EINVAL || errno == EISDIR || errno == 0 ? "not a regular file" : std::strerror(errno);
        plat::errorbox(badfile, path);
        return false;
    }
    std::vector<uint8_t> bytes;
    bool ok = readall(fh, bytes);
    ::close(fh);
    fh = -1;
    if (!ok) {
        loaded = false;
        rdwhy = "the file could not be read";
        plat::errorbox(badfile, path);
        return false;
    }
    return rdmidi(bytes.data(), bytes.size());
}

bool Cmidfil::rdmidi(const uint8_t* p, size_t n) {
    tracks.clear();
    ntracks = division = format = 0;
    lyrtrk = lyrtyp = 0;
    loaded = false;
    rdwhy.clear();

    Cbytesrc src(p, n);
    uint8_t id[4];
    uint32_t hlen;
    if (!src.read(id, 4) || std::memcmp(id, "MThd", 4) != 0 || !src.be32(hlen) || hlen < 6 ||
        !src.be16(format) || !src.be16(ntracks) || !src.be16(division) || division == 0) {
        rdwhy = n == 0 ? "the file is empty" : std::memcmp(id, "MThd", 4) != 0 || n < 4 ? "not a MIDI file" : "the MIDI header is damaged";
        plat::errorbox(badfile, path);
        return false;
    }
    // A header longer than the file leaves nothing for the tracks, which then fail.
    if (!src.skip(hlen - 6)) src.skip(src.left());

    uint32_t best = 0, candtrk = 0, candtyp = 0;
    tracks.reserve(std::min<size_t>(ntracks, src.left() / 8));  // a track takes 8 bytes at least
    for (uint32_t i = 0; i < ntracks; ++i) {
        while (skipforeign(src)) {
        }
        tracks.push_back(std::make_unique<Ctrack>());
        Ctrack& t = *tracks.back();
        if (!t.rdmidi(src)) {
            rdwhy = "track " + std::to_string(i + 1) + " of " + std::to_string(ntracks) + " is damaged or cut short";
            plat::errorbox(badfile, path);
            return false;
        }
        if (t.ntext > best) {
            best = t.ntext;
            candtrk = i;
            candtyp = metatext;
        }
        if (t.nlyric > best) {
            best = t.nlyric;
            candtrk = i;
            candtyp = metalyric;
        }
    }
    if (best > 0) {
        lyrtrk = candtrk;
        lyrtyp = candtyp;
    }
    loaded = true;
    decodetexts();
    return true;
}

void Cmidfil::decodetexts() {
    std::string named = userenc(encoding);
    bool forced = !named.empty() && named != encunknown;
    textenc = forced ? named : detectenc(alltext(*this));
    encbetter = forced ? encadvice(alltext(*this), textenc) : "";
    bool all1252 = forced && textenc == encdefault;
    if (textenc == encutf8 || (textenc == encdefault && !all1252)) return;
    for (const auto& t : tracks)
        for (const auto& ev : t->evs) {
            if (!istextev(*ev)) continue;
            auto* m = static_cast<Cmetaev*>(ev.get());
            const char* p = reinterpret_cast<const char*>(m->data());
            size_t n = textlen(*m);
            if (std::none_of(p, p + n, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
            std::string u = all1252 ? cp1252toutf8(p, n) : decodeas(p, n, textenc);
            capchars(u);
            m->length = static_cast<uint32_t>(u.size());
            m->buf.reset(u.empty() ? nullptr : new uint8_t[u.size()]);
            if (!u.empty()) std::memcpy(m->buf.get(), u.data(), u.size());
        }
}
