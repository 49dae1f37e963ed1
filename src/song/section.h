// The part of an UltraStar song that is sung: from its #START to its #END.
#pragma once
#include "song/song.h"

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
