// Karaoke MIDI files as karaoke players read them: a "Words" track of Soft Karaoke text events (and
// the same syllables as lyric events), and whole files made from a song of any format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "song/song.h"

class Cmidfil;

struct Cwordsyl {
    uint32_t tick = 0;
    std::string text;   // UTF-8, with its spaces; without the marks
    bool line = false;  // starts a line ("/")
    bool para = false;  // starts a paragraph ("\"), which also starts a line
};

struct Cwordtags {
    std::string title, artist;  // "@T" lines; empty ones are left out
    std::string language;       // English name ("English"); "@L" with its four-letter tag
    std::string info;           // an "@I" line, empty for none
    // A karaoke file's own tag lines ("@KMIDI KARAOKE FILE", "@I..."), written as they are in place of
    // the lines above (an "@L" line of language follows when they have none).
    std::vector<std::string> own;
};

// One MTrk chunk (with its header) named "Words": @K, @V, @L, @T and @I texts at tick 0, then each
// syllable as a text event with its mark, in tick order.
std::string wordstrack(const std::vector<Cwordsyl>& sylls, const Cwordtags& tags);
// The same syllables as lyric events, in a track of their own ("Lyrics") for players that read those:
// on the Words track they would be read twice by players that take every text of it.
std::string lyricstrack(const std::vector<Cwordsyl>& sylls);

// "ENGL", "SPAN"... for a language's English name; "" when unknown.
std::string langtag(const std::string& language);

// A whole karaoke MIDI file of the song: a tempo track (the UltraStar beat as the quarter note when
// the song has one, else a millisecond a tick), the melody's notes (channel 1; a duet's second part on
// channel 2) and the Words track.
std::string karfile(const Csong& s);

// The song as a karaoke MIDI for the hosts that walk a MIDI timeline (the lyrics video, CD+G, the
// player): s.mf itself for a MIDI song, else one made by karfile and read back. Null with err.
std::shared_ptr<Cmidfil> karmidi(const Csong& s, std::string& err);
// Always a new one made by karfile (a MIDI song too), for an owner of its own.
std::unique_ptr<Cmidfil> newkarmidi(const Csong& s, std::string& err);
