// The sheet of a song of any format: a MIDI song's melody as found (or named), an UltraStar song's own
// notes as written. A format without notes (LRC, ASS, MP3+G) has nothing to score against: said in err.
#pragma once
#include <string>

#include "sing/score.h"
#include "song/song.h"

bool songsheet(const Csong& s, int melody, Csheet& sh, std::string& err);
