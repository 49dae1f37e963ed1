#include "work/mp3conv.h"

#include <cstdio>
#include <cstring>

#include "midi/songtags.h"
#include "platform/fileio.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

namespace {
bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal number at p, saturating; false when there is no digit.
bool readnum(const char*& p, unsigned long long& v) {
    if (!isdigitc(*p)) return false;
    v = 0;
    while (isdigitc(*p)) {
        if (v < 100000000000ULL) v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    return true;
}
}  // namespace

bool mp3encprogress(const char* piece, int& pct, std::string& text) {
    const char* pc = std::strchr(piece, '%');
    if (!pc) return false;
    const char* b1 = std::strchr(pc + 1, '|');
    if (!b1) return false;
    const char* b2 = std::strchr(b1 + 1, '|');
    if (!b2) return false;
    const char* d = pc;
    while (d > piece && isdigitc(d[-1])) --d;
    unsigned long long v = 0;
    if (d < pc) readnum(d, v);
    pct = static_cast<int>(v > 100 ? 100 : v);
    text.assign(b1 + 1, b2);
    return true;
}

bool mp3decprogress(const char* piece, int& pct, std::string& text) {
    const char* p = std::strstr(piece, "Frame#");
    if (!p) return false;
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
    unsigned long long cur = 0, tot = 0;
    if (!readnum(p, cur) || *p++ != '/') return false;
    if (!readnum(p, tot) || tot == 0) return false;
    unsigned long long v = cur * 100 / tot;
    pct = static_cast<int>(v > 100 ? 100 : v);
    text = std::to_string(cur) + "/" + std::to_string(tot);
    return true;
}

Cmp3conv::kind Cmp3conv::kindof(const std::string& path) {
    if (plat::hasext(path, ".wav")) return wave;
    if (plat::hasext(path, ".mp3")) return mp3;
    return none;
}

bool Cmp3conv::dropsinput(kind k, kind in, kind out) { return in == k || (in == none && out != k); }

Cmp3conv::Cmp3conv(std::string progdir, progfn prog, donefn done)
    : Ctoolconv(std::move(progdir), std::move(prog), std::move(done)) {}

Cmp3conv::Cmp3conv(std::string progdir, Cworklis* lis) : Ctoolconv(std::move(progdir), lis) {}

Cmp3conv::~Cmp3conv() { close(); }

std::string Cmp3conv::program(const std::string& progdir) { return progdir + "/RU3Zevor"; }

std::vector<std::string> Cmp3conv::arguments(const std::string& in, const std::string& out, bool decode,
                                             const std::vector<std::string>& tags) {
    if (decode) return {"--decode", "--", in, out};
    std::vector<std::string> a;
    for (const std::string& t : tags) {
        a.push_back("-m");
        a.push_back(t);
    }
    a.insert(a.end(), {"--", in, out});
    return a;
}

std::vector<std::string> Cmp3conv::tagsof(const Csongtags& t) {
    std::vector<std::string> v;
    auto add = [&v](const char* k, const std::string& x) {
        if (!x.empty()) v.push_back(std::string(k) + "=" + x);
    };
    add("title", t.title);
    // The stand-in the song's file is named with ("Unknown - Title"): players show a missing artist
    // as "undefined".
    add("artist", t.artist.empty() ? std::string("Unknown") : t.artist);
    add("album", t.album);
    add("date", t.year);
    add("genre", t.genre);
    return v;
}

bool Cmp3conv::start(const std::string& in, const std::string& out) {
    if (running()) return false;
    kind ki = kindof(in), ko = kindof(out);
    if (!((ki == wave && ko == mp3) || (ki == mp3 && ko == wave))) {
        plat::msgbox("You must choose input file WAVE and output file MP3 or\ninput file MP3 and output file WAVE\n",
                     "Invalid file type", plat::mbicon::warning);
        return false;
    }
    if (!plat::fileexists(in)) {
        plat::msgbox("The input file does not exist", "File doesn't exist", plat::mbicon::warning);
        return false;
    }
    if (plat::outisinput(out, {in})) return false;
    dec = ko == wave;
    launch(program(dir), arguments(in, out, dec, tags));
    return true;
}

bool Cmp3conv::parse(const char* piece, int& pct, std::string& text) {
    return dec ? mp3decprogress(piece, pct, text) : mp3encprogress(piece, pct, text);
}
