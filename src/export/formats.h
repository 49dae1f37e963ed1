// One small writer per text format. Each returns the whole file as UTF-8 text; times are the song's
// real times as the lyrics carry them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/lyrics.h"
#include "export/melody.h"
#include "video/lyrcanv.h"

// When each syllable stops being sung (by index among all syllables): the end of its last note.
std::vector<double> sylends(const Cxlyrics& lyr, const std::vector<Csung>& sung);

// "[mm:ss.xx]" lines; enhanced: a "<mm:ss.xx>" before every syllable and one at the end of the line.
std::string wrlrc(const Cxlyrics& lyr, const std::vector<double>& ends, bool enhanced);
// One subtitle per line, shown while it is sung.
std::string wrsrt(const Cxlyrics& lyr, const std::vector<double>& ends);
// The lines; an empty line where the video pauses or a paragraph begins.
std::string wrtxt(const Cxlyrics& lyr);

struct Cassstyle {
    Clyrcols colours = hdcolours;
    int32_t width = 1280, height = 720;
};
// One Dialogue per line with {\k} syllable timing, on two alternating rows, in the lyric video's
// font and colours (unsung, sung, outlined in the background colour).
std::string wrass(const Cxlyrics& lyr, const std::vector<double>& ends, const Cassstyle& st);

struct Cusmedia {
    std::string audio;  // file names beside the .txt
    std::string video;
    std::string cover, background;  // pictures; empty for none
};
// Where a game starts the song's preview: the first start of its most repeated line (µs); -1 when
// no line comes twice.
double previewstart(const Cxlyrics& lyr);
// The beat grid chosen for a song: what #BPM and #GAP say and how far the notes are from their times.
struct Cusgrid {
    std::string bpm;     // as written
    int64_t gap = 0;     // ms
    double beat = 0;     // µs
    double maxerr = 0;   // µs, over every note's start and end
    bool musical = false;  // the grid follows the song's beat
};
constexpr double usmaxerr = 5000;  // µs a note may be off its time in the song
// A note as the file holds it: beats on the grid, the pitch as key - 60.
struct Cusnote {
    char kind;
    int64_t start, len;
    int pitch;
    size_t line;
    std::string text;
};
// The notes on the chosen grid: a syllable struck together with the one before it joins it, and a
// note too short for the grid gives its text to a neighbour.
std::vector<Cusnote> usnotes(const Cxlyrics& lyr, const std::vector<Csung>& sung, Cusgrid& g, double firsttempo = 0);
// The song in the UltraStar format 1.0.0.
std::string wrultrastar(const Cxlyrics& lyr, const std::vector<Csung>& sung, const Cusmedia& media,
                        Cusgrid* grid = nullptr, double firsttempo = 0);

// Time texts: "mm:ss.xx", "hh:mm:ss,mmm", "h:mm:ss.xx" (rounded to the nearest unit).
std::string lrctime(double us);
std::string srttime(double us);
std::string asstime(double us);
