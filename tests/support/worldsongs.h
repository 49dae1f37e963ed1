// Karaoke songs in the scripts and code pages their authors' tools wrote them in: a few lines of a
// well-known song each, one syllable per text event, as karaoke files hold them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Cworldsong {
    const char* name;      // file stem
    const char* encoding;  // how the file holds its text (an iconv name)
    const char* lang;      // the UltraStar language it is sung in
    const char* tess;      // the OCR language pack that reads it
    const char* title;     // UTF-8
    std::vector<const char*> lines;  // UTF-8, syllables parted by '|'
};

const std::vector<Cworldsong>& worldsongs();
// The song as a type-1 karaoke file (tags in track 0, lyrics and melody in track 1).
std::vector<uint8_t> worldbytes(const Cworldsong& s);
// The lines as the text export gives them: the syllables joined.
std::vector<std::string> worldlines(const Cworldsong& s);
// UTF-8 text in another encoding; empty when iconv cannot.
std::string encodeas(const std::string& utf8, const std::string& enc);
