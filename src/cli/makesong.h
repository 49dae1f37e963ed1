// 'canzio make' of a song of any format: the song pipeline the batch runs, for one song and one
// kind of output, with the checks a command makes before the long stages.
#pragma once
#include <string>

#include "base/settings.h"
#include "cli/hdvideo.h"
#include "video/cdgwr.h"

struct Cmakewhat {
    bool pal = false, keep = false, quiet = false, outgiven = false;
    bool us = false, mp3g = false, nozip = false;
    Chdargs hd;
    Ccdgopts cdg;
    std::string audio;  // LRC/ASS: the audio named instead of the one beside the song
};

// Returns the exit status after its own messages.
int makesong(const std::string& song, std::string out, const Csettings& set, const Cmakewhat& w);
