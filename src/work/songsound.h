// The sound of a song with recorded audio (UltraStar, LRC, ASS, MP3+G), decoded into the program's
// WAVE format so that every tool that starts from a rendered song starts from it the same way.
#pragma once
#include <atomic>
#include <string>

#include "song/section.h"
#include "song/song.h"
#include "work/worklis.h"

// The stretch sec of the song's audio (by default all of it), through a temporary name. Progress goes
// to lis (may be null); stop is read throughout. False with a one-line err naming the file.
bool songsound(const Csong& s, const std::string& wavpath, Cworklis* lis, const std::atomic<bool>& stop,
               std::string& err, Csection sec = {});
