/*
 * Finds which reader a song path needs and dispatches to it. songformat decides by folder, by
 * extension, and for .txt or an unknown extension by the first 4096 bytes. opensong checks that
 * the path exists, asks songformat, swaps a folder for its UltraStar .txt, and calls the matching
 * rd* reader. zipholdscdg finds a .cdg entry in a zip by reading only the zip's end record and
 * central directory, extracting nothing.
 */
#include "song/song.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "midi/songtags.h"
#include "platform/fileio.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string extof(const std::string& path) {
    std::string n = fs::path(path).filename().string();
    size_t dot = n.rfind('.');
    // No dot, or only a leading one as in ".hidden", gives no extension; otherwise it is
    // lowercased with its dot, so "Song.TXT" gives ".txt".
    return dot == std::string::npos || dot == 0 ? std::string() : lower(n.substr(dot));
}

// The first bytes of a file, for telling formats that share an extension.
std::string head(const std::string& path, size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), std::streamsize(n));
    // A short file gives fewer bytes: a 10-byte file yields 10, not n.
    s.resize(size_t(std::max<std::streamsize>(f.gcount(), 0)));
    return s;
}

// An UltraStar file begins with its tags ("#TITLE:..."), after an optional BOM and blank lines: a
// '#', a tag name and a colon, so that a text file that merely starts with '#' is not taken for one.
bool looksultrastar(const std::string& h) {
    // A UTF-8 byte order mark is skipped before looking for the '#'.
    size_t i = h.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < h.size() && (h[i] == ' ' || h[i] == '\t' || h[i] == '\r' || h[i] == '\n')) ++i;
    if (i >= h.size() || h[i] != '#') return false;
    size_t j = i + 1;
    // The tag name has at most 32 letters, digits, '_' or '-'.
    while (j < h.size() && j - i <= 32 && ((h[j] >= 'A' && h[j] <= 'Z') || (h[j] >= 'a' && h[j] <= 'z') ||
                                           (h[j] >= '0' && h[j] <= '9') || h[j] == '_' || h[j] == '-'))
        ++j;
    // At least one name character must come before the colon, so "#TITLE:x" matches, while "#
    // note" and a buffer ending at "#TITLE" do not.
    return j > i + 1 && j < h.size() && h[j] == ':';
}

// The UltraStar .txt of a song folder: the one that reads as UltraStar (the first by name).
std::string folderus(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // Any error ends the listing quietly, so an unreadable folder yields no song.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && extof(it->path().string()) == ".txt" && looksultrastar(head(it->path().string(), 4096)))
            found.push_back(it->path().string());
    // Sorting makes the pick independent of the order the directory is listed in.
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

}  // namespace

const char* songfmtname(songfmt f) {
    switch (f) {
    case songfmt::kar: return "MIDI/KAR";
    case songfmt::ultrastar: return "UltraStar";
    case songfmt::lrc: return "LRC";
    case songfmt::ass: return "ASS";
    case songfmt::mp3g: return "MP3+G";
    }
    // Reached only for a value outside the enum.
    return "?";
}

bool songformat(const std::string& path, songfmt& f) {
    std::error_code ec;
    // A folder counts as a song only when it holds an UltraStar .txt.
    if (fs::is_directory(path, ec)) {
        if (folderus(path).empty()) return false;
        f = songfmt::ultrastar;
        return true;
    }
    // A pipe or a device is never read to find out (it may block forever).
    if (!fs::is_regular_file(path, ec)) return false;
    const std::string e = extof(path);
    // Every known extension except .txt decides the format without reading the file.
    if (e == ".kar" || e == ".mid" || e == ".midi" || e == ".rmi" || e == ".smf") f = songfmt::kar;
    else if (e == ".lrc") f = songfmt::lrc;
    else if (e == ".ass" || e == ".ssa") f = songfmt::ass;
    else if (e == ".zip" || e == ".cdg") f = songfmt::mp3g;
    else if (e == ".txt") {
        if (!looksultrastar(head(path, 4096))) return false;
        f = songfmt::ultrastar;
    } else {
        // Named otherwise: what the bytes say.
        const std::string h = head(path, 4096);
        // Either a standard MIDI header, or a RIFF container whose type at offset 8 is RMID.
        if (h.compare(0, 4, "MThd") == 0 || (h.size() >= 12 && h.compare(0, 4, "RIFF") == 0 && h.compare(8, 4, "RMID") == 0)) f = songfmt::kar;
        else if (looksultrastar(h)) f = songfmt::ultrastar;
        else if (h.find("[Script Info]") != std::string::npos) f = songfmt::ass;
        else if (h.size() > 1 && h[0] == '[') f = songfmt::lrc;
        else return false;
    }
    return true;
}

bool opensong(const std::string& path, const Csongopts& o, Csong& s, std::string& err) {
    // s is reset first, so nothing from an earlier song carries into this one.
    s = Csong();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        err = path + ": no such file";
        return false;
    }
    songfmt f;
    if (!songformat(path, f)) {
        // A folder and a file fail for different reasons, so each gets its own message.
        err = fs::is_directory(path, ec) ? path + ": no UltraStar song (.txt) in this folder"
                                         : path + ": not a song this program reads (MIDI/KAR, UltraStar, LRC, ASS or MP3+G)";
        return false;
    }
    std::string file = path;
    if (fs::is_directory(path, ec)) file = folderus(path);
    switch (f) {
    case songfmt::kar: return rdkar(file, o, s, err);
    case songfmt::ultrastar: return rdultrastar(file, o, s, err);
    case songfmt::lrc: return rdlrc(file, o, s, err);
    case songfmt::ass: return rdass(file, o, s, err);
    case songfmt::mp3g: return rdmp3g(file, o, s, err);
    }
    return false;
}

Csongtags modeltags(const Csong& s) {
    // A MIDI song reads its tags from the file itself.
    if (s.mf) return songtags(*s.mf);
    Csongtags t;
    t.title = s.lyr.title;
    if (s.lyr.tagged) t.artist = s.lyr.artist;
    t.album = s.lyr.album;
    t.year = s.lyr.year;
    t.genre = s.lyr.genre;
    return t;
}

bool zipholdscdg(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // 22 bytes is the size of the zip's end-of-central-directory record without a comment.
    if (size < 22) return false;
    // The end record lies in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    const std::streamoff tail = std::min<std::streamoff>(size, 65557);
    std::string t(size_t(tail), '\0');
    f.seekg(size - tail);
    f.read(t.data(), tail);
    if (f.gcount() != tail) return false;
    // Zip fields are little-endian.
    auto u16 = [](const std::string& b, size_t i) { return uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8; };
    auto u32 = [&u16](const std::string& b, size_t i) { return u16(b, i) | u16(b, i + 2) << 16; };
    size_t eocd = std::string::npos;
    // The scan runs backward from the last offset where a whole 22-byte record fits, so the last
    // signature in the file wins.
    for (size_t i = t.size() - 22 + 1; i-- > 0;)
        if (t.compare(i, 4, "PK\x05\x06") == 0) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) return false;
    // At offsets 12 and 16 of the end record lie the central directory's size and its offset in
    // the file.
    const uint32_t cdsize = u32(t, eocd + 12), cdoff = u32(t, eocd + 16);
    // The directory must lie inside the file and be at most 16 MiB.
    if (cdsize > (16u << 20) || std::streamoff(cdoff) + cdsize > size) return false;
    std::string cd(cdsize, '\0');
    // Flags left by the first read are cleared before seeking again.
    f.clear();
    f.seekg(cdoff);
    f.read(cd.data(), cdsize);
    if (f.gcount() != std::streamsize(cdsize)) return false;
    // Each entry has a 46-byte fixed header with the PK\1\2 signature; its name, extra and comment
    // lengths are at 28, 30 and 32. The walk stops at the first byte that is not an entry.
    for (size_t i = 0; i + 46 <= cd.size() && cd.compare(i, 4, "PK\x01\x02") == 0;) {
        const size_t nlen = u16(cd, i + 28), xlen = u16(cd, i + 30), clen = u16(cd, i + 32);
        if (i + 46 + nlen > cd.size()) break;
        // extof looks only at the last path component, so "disc/Song.CDG" matches.
        if (extof(cd.substr(i + 46, nlen)) == ".cdg") return true;
        i += 46 + nlen + xlen + clen;
    }
    return false;
}
