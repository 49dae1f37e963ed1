// A still picture of a song's title and artist (a singing game's cover, the background of a video
// without lyrics) and a PNG writer for such pictures.
#pragma once
#include <memory>
#include <string>

#include "video/canvas.h"
#include "video/lyrcanv.h"

// The title large and the artist below it, centred and wrapped at words, in the lyrics' colours
// (title in the sung colour, artist in the unsung one, outlined) over pic or the background colour.
std::shared_ptr<Ccanvas> titlepicture(int32_t w, int32_t h, const std::string& title, const std::string& artist,
                                      const Clyrcols& colours, std::shared_ptr<const Ccanvas> pic = nullptr);

// Writes the canvas as a PNG file under a temporary name first; false with err naming the file.
bool savepng(const Ccanvas& cv, const std::string& path, std::string& err);
