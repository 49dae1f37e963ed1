// The pictures of an UltraStar song folder: the cover (title and artist) and the background the game
// shows when there is no video. One function, so that make and batch give a folder the same files.
#pragma once
#include <string>

#include "video/lyrcanv.h"

struct Cuspics {
    std::string cover, background;  // the file names written in the folder
};

// Writes "NAME [CO].png" and "NAME [BG].png" into folder (each under a temporary name first); picture
// is a PNG or JPEG to scale over the background, empty for the background colour. False with err.
bool writeuspics(const std::string& folder, const std::string& name, const std::string& title,
                 const std::string& artist, Clyrcols cols, const std::string& picture, Cuspics& out,
                 std::string& err);
