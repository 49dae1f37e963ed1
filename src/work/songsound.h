// The sound of a song with recorded audio (UltraStar, LRC, ASS, MP3+G), decoded into the program's
// WAVE format so that every tool that starts from a rendered song starts from it the same way.
#pragma once
#include <atomic>
#include <string>

#include "song/song.h"
#include "work/worklis.h"

// The stretch of a recording that is made into a song's files, in µs of the audio file (to 0: to
// its end).
struct Csection {
    double from = 0, to = 0;
    bool whole() const { return from <= 0 && to <= 0; }
};

// An UltraStar song is sung from its #START to its #END: the model is cut to that stretch (every
// time counted from its start again, the syllables and notes outside it left out) and the stretch
// is returned for songsound. A song without them is left as it is (the whole sound).
Csection cutsection(Csong& s);

// The stretch sec of the song's audio (by default all of it), through a temporary name. Progress goes
// to lis (may be null); stop is read throughout. False with a one-line err naming the file.
bool songsound(const Csong& s, const std::string& wavpath, Cworklis* lis, const std::atomic<bool>& stop,
               std::string& err, Csection sec = {});
