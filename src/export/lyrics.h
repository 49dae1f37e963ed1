// A song's lyrics for the text exports: the lines and syllables the lyric video shows (the page
// engine's own line rules on the same timeline), each syllable timed in the song's real time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Cmidfil;

struct Cxsyl {
    uint32_t tick = 0;
    double t = 0;      // µs from the start of the song
    std::string text;  // UTF-8, without the line marks and control characters
};

struct Cxline {
    std::vector<Cxsyl> sylls;
    bool para = false;  // a paragraph mark or a pause of the video comes before it
    std::string text() const;
};

struct Cxlyrics {
    std::string title, artist;  // from the song's tags, else from its file name; never empty
    bool tagged = false;        // the artist is known (not the stand-in "Unknown")
    std::string album, year, genre;  // empty when the song does not say
    std::string by;             // who made the karaoke file, from its credit lines; may be empty
    std::string language;       // the English name of the language, empty when not known
    std::vector<Cxline> lines;
    double end = 0;             // µs: the end of the song (its last sound)
    size_t count() const;       // syllables
    bool empty() const { return lines.empty(); }
};

// tempoadj as the converter takes it (0: the song's own tempos).
Cxlyrics readlyrics(const Cmidfil& mf, int tempoadj = 0);

// The language the letters of UTF-8 text say, when their script (or a letter only it uses) tells:
// "Russian", "Japanese", "Korean", "Chinese", "Arabic", "Thai", "Polish", "Greek", "Hebrew"...;
// empty when it does not.
std::string scriptlanguage(const std::string& text);

// The English language name of a karaoke language tag ("ENGL", "Span", ...), empty when not known.
std::string langname(const std::string& tag);

// "Artist - Title", usable as a file name on every system (no separators or reserved characters).
std::string songname(const Cxlyrics& lyr);
// The same from the song's tags alone (the name hosts and games read MP3+G zips and folders by).
std::string songname(const Cmidfil& mf);

// A line longer than this (in characters) is wrapped at a word, as the video shows it in parts.
constexpr size_t maxlinechars = 64;

// The time a syllable is held when nothing else ends it: until the next syllable, at most this long.
constexpr double maxhold = 1e6;
