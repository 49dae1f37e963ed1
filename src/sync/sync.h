// Plain lyrics onto a MIDI song: the syllables of the text placed on the notes of its sung melody,
// and the karaoke file made of the song's own tracks and a Words track.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/melody.h"
#include "song/karwr.h"

class Cmidfil;

struct Csyncopts {
    std::string lang;  // a language code ("en", "pt-BR"); "" guesses it from the text
    int melody = -1;   // the melody's channel 0..15; -1 finds it
};

struct Cplaced {
    uint32_t tick = 0;
    double t = 0;            // µs
    std::string text;        // with the space that ends its word
    bool word = true;        // starts a word
    bool line = false;       // starts a line
    bool para = false;       // starts a paragraph
    size_t lineno = 0;       // index into Csyncresult::lines
    bool shared = false;     // no note of its own: it shares the one before
};

struct Csyncline {
    std::string text;
    double t = 0;            // µs of its first syllable
    double confidence = 1;   // 0..1
};

struct Csyncresult {
    std::vector<Cplaced> syls;
    std::vector<Csyncline> lines;
    Cmelody melody;
    std::string lang, dict;  // the language code used and the patterns file ("" none: whole words)
    size_t notes = 0, melismas = 0, shared = 0, skipped = 0;
    size_t timedlines = 0;   // lines whose start an LRC text gave, wanted near it
    double lrcshift = 0;     // µs the LRC times were moved by to fit the song
    bool lrcunfit = false;   // the LRC times fit the song too little to be used
    double seconds = 0;      // the placing's own time
    std::vector<std::string> tried;  // each channel tried and how well the words fit it
    size_t doubted(double below = doubtbelow) const;
    static constexpr double doubtbelow = 0.5;
};

// Places the syllables of text (UTF-8 lines; blank lines part paragraphs) on the song's melody. An
// LRC text's line times ("[01:02.50]"; tag lines and word times left out) are taken as where those
// lines start, give or take 0.3 s, once shifted to fit where most lines were placed without them.
// False with one line in err when it cannot (no lines, no melody, more syllables than notes).
bool syncsong(const Cmidfil& mf, const std::string& text, const Csyncopts& o, Csyncresult& r, std::string& err);

// The karaoke MIDI: the bytes of the file's own chunks unchanged (a format 0 header becomes format 1,
// the header counts the added tracks), then the Words track and the Lyrics track. False with err when
// the bytes are no MIDI file; notes gets what changed beyond the added tracks.
bool karbytes(const std::string& mid, const Csyncresult& r, const Cwordtags& tags, std::string& out,
              std::vector<std::string>& notes, std::string& err);

// Every line with how sure its placing is, the doubted ones marked.
std::string syncreport(const Csyncresult& r, const std::string& song);
