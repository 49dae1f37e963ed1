// A take's score as the singing games count it: the melody's notes in beats (of the UltraStar grid
// the export writes, for a song), a beat hit when the voice, rounded to the nearest semitone and folded
// to the note's nearest octave, is within the difficulty's semitones; 9 000 points shared by the notes'
// beats, a 1 000 line bonus shared by the lines (each line's part in proportion to its beats hit);
// freestyle notes count for nothing. What the scoring reads is a list of notes (pitch, start, end):
// any source of a melody can feed it.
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
int tolerance(level l);  // semitones either side of the note, the sung tone rounded: 2, 1, 0

constexpr double notepoints = 9000, linepoints = 1000;
constexpr double maxdelay = 150000;   // µs a singer may be early or late, forgiven
constexpr double delaystep = 10000;   // µs: the tracker's hop
// The start and end of a note, where a voice is still coming in or dying away and the tracker hears
// no pitch: frames there without one are not held against the singer (at most a third of the note each).
constexpr double attackus = 80000, releaseus = 60000;

// How a song was played: from the written time from (µs) on, in key (semitones) at speed (a
// fraction of the written speed), as the player and recorder play it and as render and make
// --transpose/--speed make it. Segments in order; none is the song as written.
struct Cplayed {
    struct Cseg {
        double from = 0;
        int key = 0;
        double speed = 1;
    };
    std::vector<Cseg> segs;
    Cplayed() = default;
    Cplayed(int key, double speed) { segs.push_back({0, key, speed}); }
    bool asis() const;
    // The time the written time w was heard at, and the key in force there.
    double played(double w) const;
    int keyat(double w) const;
};

struct Csnote {
    double start = 0, end = 0;  // µs
    int64_t beat = 0, beats = 0;  // on the grid: the note's time is cut into beats equal parts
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
    double gap = 0, beat = 0;  // µs: beat 0 and one beat, as written
    Cmelody mel;
    std::vector<Csnote> notes;
    std::vector<Csline> lines;
    int64_t beats = 0;  // scored beats in all
    Cplayed played;     // how the song was played (playsheet)
    double time(int64_t b) const { return gap + double(b) * beat; }
    // The line sung at t (the last one begun), -1 before the first.
    long lineat(double t) const;
};

// A sheet from any list of notes: each with its key, start and end (µs), line (0, 1, ... in order),
// free and text set; beats left 0 are cut from the note's length by beat µs (at least one). The
// lines, their times and the counts are made here; lines gives their texts. False when nothing is
// left to sing.
bool mksheet(std::vector<Csnote> notes, const std::vector<std::string>& lines, double beat, Csheet& sh);

// The sheet as it was played: keys moved (the melody on the drum channel never is) and times
// scaled; the melody's own notes too.
void playsheet(Csheet& sh, const Cplayed& pl);

// The sheet of a song; melody -1 finds it, 0..15 names the channel. False with err one line
// (no lyrics, no melody that fits them, the drum channel named).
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
    double delay = 0;     // µs the singer was late (negative: early), forgiven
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
// Whether a frame's pitch is on a note at the level's tolerance: rounded to a semitone, folded to
// the octave nearest the note.
bool onnote(float key, int note, level lev);

// The score as one JSON object (keys in the help page), ending with a line break.
std::string scorejson(const Csheet& sh, const Cscore& s, const std::string& take, const std::string& song);
// "Score 8 734 / 10 000" and the table of lines for a terminal.
std::string scoretext(const Csheet& sh, const Cscore& s);
