// The work of the Lyrics editor: a song's syllables on the notes of its melody, edited one step at a
// time (a syllable onto another note, split, joined, a line break moved, tapped in) with undo, and
// saved as a karaoke file. A song saved unedited is written back byte for byte.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sync/sync.h"

class Clyredit {
public:
    // Steps kept for undo; a step copies the syllables, so a long tapping session stays bounded.
    static constexpr size_t maxsteps = 1000;
    // A MIDI or karaoke file: its own lyrics (if any) and its melody. False with one line in err.
    bool open(const std::string& path, std::string& err);
    // Places plain lyrics on the melody, as 'sync' does (an undoable step).
    bool place(const std::string& text, const Csyncopts& o, std::string& err);

    const std::vector<Cmelnote>& notes() const { return mel->notes; }
    const std::vector<Cplaced>& syls() const { return cur; }
    const Cmelody& melody() const { return *mel; }
    const std::string& path() const { return file; }
    std::vector<std::string> lines() const;  // the text of each line
    size_t lineof(size_t syl) const;         // the line a syllable is in
    size_t linestart(size_t line) const;     // its first syllable, syls().size() when there is none
    // The syllables differ from the file's own: saving writes new words.
    bool edited() const;
    bool canundo() const { return !history.empty(); }
    bool canredo() const { return !future.empty(); }

    // Each returns false (and changes nothing) when the step makes no sense; each step is undone
    // on its own.
    bool move(size_t syl, size_t note);    // the syllable onto the note's onset, between its neighbours
    bool split(size_t syl, size_t at);     // at a byte of its text (a UTF-8 boundary)
    bool join(size_t syl);                 // with the one after it
    bool breakline(size_t syl);            // a line starts at the syllable, or no longer does
    bool moveline(size_t from, size_t to); // the line starting at from starts at to instead
    // Tap mode: the syllable onto the note whose onset is nearest to us, later than the syllable
    // before it; syllables after it that it passes go onto the notes after it.
    bool tap(size_t syl, double us);
    bool undo();
    bool redo();
    // The note nearest to a time (µs), notes().size() when there are none.
    size_t nearest(double us) const;
    // The note a syllable starts on, notes().size() when it has none.
    size_t noteof(size_t syl) const;
    // The syllable being sung at us: the last one starting by then, -1 before the first.
    long sungat(double us) const;

    // The karaoke file: the file's own bytes when nothing was edited, else its tracks without their
    // old words and a new Words track. False with one line in err.
    bool save(const std::string& out, std::string& err) const;
    bool bytes(std::string& out, std::string& err) const;

private:
    // What a step changes: the syllables, and the melody when lyrics were placed.
    struct Cstep {
        std::vector<Cplaced> syls;
        std::shared_ptr<const Cmelody> mel;
    };
    void push();
    void keep(Cstep&& before);
    void setbreak(size_t syl, bool on);
    std::string file, original;
    long lyrtrack = -1;  // the file's track of lyrics
    std::shared_ptr<const Cmelody> mel = std::make_shared<Cmelody>();
    std::vector<Cplaced> cur, base;  // base: the file's own words, as opened
    std::vector<Cstep> history, future;
    Cwordtags tags;
};

// The same words at the same ticks, lines and paragraphs: what a karaoke file keeps of them.
bool samewords(const std::vector<Cplaced>& a, const std::vector<Cplaced>& b);

// The chunks of a MIDI file with every text and lyric event taken out (delta times kept); a track
// that cannot be walked stays as it is.
std::string stripwords(const std::string& mid);
// The same, but the texts at the start of every track other than lyrtrack that are no tag lines
// (credits, copyright notices) stay; lyrtrack -1: no track holds lyrics.
std::string stripwords(const std::string& mid, long lyrtrack);
