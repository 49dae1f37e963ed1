// Syllables onto the notes of a melody: one dynamic-programming pass over the whole song that gives
// each syllable a note (or, rarely, a share of the note before it), lets a syllable go on over
// further notes (a melisma), leaves out notes nobody sings, wants lines to start after rests, and
// may leave a whole line unsung (a title or credit line, words that are spoken).
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "export/melody.h"

struct Casyl {
    bool word = true;   // starts a word
    bool line = false;  // starts a line
    bool para = false;  // starts a paragraph
    bool elide = false; // a word starting with a vowel after one ending with a vowel: may be sung with it
    bool pause = false; // the word before ends with a comma or a stop: a rest may come before this one
    bool small = false; // a word of one syllable that is a little word (an article, a pronoun...): rarely drawn out
    double unsung = -1; // on a line's first syllable: what leaving the line without notes costs (< 0: default)
};

constexpr long unsungnote = -2;  // Calign::note of a syllable whose line is left without notes

struct Calign {
    std::vector<long> note;    // per syllable: its first note, -1 when it shares the note before it, unsungnote
    std::vector<int> span;     // per syllable: notes it is sung over (0 for a shared or unsung one)
    std::vector<double> cost;  // per syllable: what placing it cost beyond what its notes cost anyway
                               // (its start, melismas, skips before it)
    double total = 0;
    double fit = 0;            // total against what the notes' looks alone cost: lower is a better fit per syllable
    size_t melismas = 0, shared = 0, skipped = 0, unsunglines = 0;
};

// The placing keeps a cost per syllable, note and state: beyond this many cells (6 bytes each) a
// song is refused rather than take the machine's memory.
constexpr size_t maxcells = 32u << 20;

// Per syllable: notes it is wanted on, and how much less starting there costs.
using Cwant = std::vector<std::vector<std::pair<long, float>>>;

// Empty (note.size() == 0) when no placing exists or (S + 1) × (N + 1) × 2 passes maxcells.
// ppq: the song's ticks per quarter note, for where notes fall in the beat (0: not known).
Calign align(const std::vector<Cmelnote>& notes, const std::vector<Casyl>& syls, double ppq = 0,
             const Cwant* want = nullptr);

// Lines of the same words are mostly sung to the same tune: where most placings of such a line
// sit on notes that go alike (the same steps on the same rhythm) and another placing does not,
// the notes nearby that go alike are wanted for it. Empty when nothing is to be changed.
Cwant repeats(const std::vector<Cmelnote>& notes, const std::vector<Casyl>& syls, const std::vector<size_t>& lineof,
              const std::vector<std::string>& linekey, const Calign& a, double ppq);
