// A background picture (PNG, JPEG or any still FFmpeg reads) scaled to cover a frame: the picture
// fills the frame at its own proportions and what stands over is cut off evenly on both sides.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "video/canvas.h"

// Null with err set (naming the file) when the picture cannot be read.
std::shared_ptr<Ccanvas> loadcover(const std::string& path, int32_t w, int32_t h, std::string& err);
