// What the export tests read back: UltraStar files parsed by the published rules, the melody notes
// of a song read straight from its events, the lyric timeline's syllables, and the lyric text of
// every format with its times and tags taken out.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Cmidfil;

struct Cusline {
    char type = 0;  // ':', '*', 'F', 'R', 'G', '-' (end of phrase) or 'E'
    long start = 0, len = 0, pitch = 0;
    std::string text;
};

struct Cusfile {
    std::map<std::string, std::string> head;
    std::vector<Cusline> body;
    std::string error;  // the first rule the text breaks; empty when it follows them all
    double bpm = 0, gap = 0;
    double time(long beat) const { return gap * 1000.0 + beat * 15000000.0 / bpm; }  // µs
};
Cusfile parseus(const std::string& text);

struct Cmidnote {
    double on, off;  // µs
    int key;
};
// Every note of one channel (0..15), paired on and off by key, by onset.
std::vector<Cmidnote> channotes(const Cmidfil& mf, int chan);

// The syllables of the lyric timeline as the page engine takes them, in order.
std::vector<std::string> timelinesyls(const Cmidfil& mf);
// Without spaces and the karaoke line marks: what must match between the timeline and a file.
std::string letters(const std::string& s);

// The lyric text of a file in one of the formats (lrc, elrc, ass, srt, txt, ultrastar).
std::string lyrictext(const std::string& fmt, const std::string& file);

std::string readtext(const std::string& path);
bool validutf8(const std::string& s);
// Runs a shell command line; out gets its standard output, err its standard error.
int shell(const std::string& cmd, std::string* out = nullptr, std::string* err = nullptr);
std::string quote(const std::string& s);

// A small karaoke song: text events (KAR style) in track 1 with the notes of the channels listed in
// lyrchans; the other notes in track 2; tags and tempos in track 0. Ticks: 480 per quarter.
struct Cfixnote {
    uint32_t tick, len;
    int chan, key;
};
struct Cfixsong {
    std::vector<std::string> tags;                          // "@TTitle", ...
    std::vector<std::pair<uint32_t, std::string>> lyrics;   // tick, text
    std::vector<Cfixnote> notes;
    std::vector<std::pair<uint32_t, uint32_t>> tempos;      // tick, µs per quarter
    std::vector<int> lyrchans = {0};
    uint8_t lyrtype = 1;
    std::vector<std::string> names;  // track names of tracks 0, 1, 2 (empty: none)
};
std::vector<unsigned char> fixbytes(const Cfixsong& s);
