// The lyric and sing-along exports of a song of any format: MIDI songs through their timeline (so
// that tempo, key and melody options apply), others from the lines and notes their reader found.
#pragma once
#include <string>

#include "export/export.h"
#include "song/song.h"

// The file's text (for kar: the bytes of the karaoke MIDI), without writing it.
Cxresult songtext(const Csong& s, xfmt f, const Cxopts& o, std::string& text);
// Writes it under a temporary name and gives it the name out when complete.
Cxresult songexport(const Csong& s, xfmt f, const std::string& out, const Cxopts& o);
// "DIR/Artist - Title/Artist - Title.txt" for the song's UltraStar folder.
std::string ultrastarpath(const Csong& s, const std::string& dir);
