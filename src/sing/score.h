// A take's score as the singing games count it: the melody's notes in beats of the UltraStar grid
// the export writes, a beat hit when the voice, folded to the note's nearest octave, is within the
// difficulty's tolerance; 9 000 points shared by the notes' beats, a 1 000 line bonus shared by the
// lines (each line's part in proportion to its beats hit); freestyle notes count for nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/melody.h"
#include "sing/pitch.h"

class Cmidfil;

enum class level { easy, medium, hard };
bool parselevel(const std::string& s, level& l);
const char* levelname(level l);
double tolerance(level l);  // semitones either side

constexpr double notepoints = 9000, linepoints = 1000;
constexpr double maxdelay = 150000;   // µs a singer may lag behind, forgiven
constexpr double delaystep = 10000;   // µs: the tracker's hop

struct Csnote {
    double start = 0, end = 0;  // µs
    int64_t beat = 0, beats = 0;  // on the grid
    int key = 60;
    bool free = false;
    size_t line = 0;  // index into Csheet::lines
    std::string text;
};

struct Csline {
    std::string text;
    double start = 0, end = 0;  // µs, of its notes
    size_t first = 0, count = 0;  // its notes
    int64_t beats = 0;            // scored beats
};

// What the singer is to sing: the notes of the lines that have any.
struct Csheet {
    double gap = 0, beat = 0;  // µs: beat 0 and one beat
    Cmelody mel;
    std::vector<Csnote> notes;
    std::vector<Csline> lines;
    int64_t beats = 0;  // scored beats in all
    double time(int64_t b) const { return gap + double(b) * beat; }
    // The line sung at t (the last one begun), -1 before the first.
    long lineat(double t) const;
};

// The sheet of a song; melody -1 finds it, 0..15 names the channel. False with err one line
// (no lyrics, no melody that fits them).
bool loadsheet(const Cmidfil& mf, int melody, Csheet& sh, std::string& err);

struct Clinescore {
    int64_t beats = 0, hit = 0;
    double points = 0;
    const char* rating = "";
};

struct Cscore {
    level lev = level::medium;
    double points = 0, notes = 0, bonus = 0;
    int64_t beats = 0, hit = 0;
    double delay = 0;     // µs the singer was late (forgiven)
    double cents = 0;     // mean offset of the voiced frames on the notes, folded to an octave
    size_t voiced = 0;    // frames on the notes with a voice
    std::vector<Clinescore> lines;
    int total() const;    // 0..10000
};

// "perfect" (90 % of the beats and more), "good" (70 %), "ok" (40 %), "missed"
const char* rating(int64_t hit, int64_t beats);

// Scores a take given as its pitch track; the track's time 0 is the song's.
Cscore score(const Csheet& sh, const Cpitchtrack& tr, level lev);
// The score of the beats up to t alone (for a running total while singing), without a delay search.
Cscore scoreupto(const Csheet& sh, const Cpitchtrack& tr, level lev, double t, double delay);
// Whether a frame's pitch is on a note at the level's tolerance.
bool onnote(float key, int note, level lev);

// The score as one JSON object (keys in the help page), ending with a line break.
std::string scorejson(const Csheet& sh, const Cscore& s, const std::string& take, const std::string& song);
// "Score 8 734 / 10 000" and the table of lines for a terminal.
std::string scoretext(const Csheet& sh, const Cscore& s);
