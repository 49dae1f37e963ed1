// The frames of a WAVE file as the program reads them, for tests that compare sound.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "audio/wavfil.h"

// Left and right interleaved; empty when the file cannot be read.
inline std::vector<int16_t> wavframes(const std::string& path) {
    Cwavfil w(path);
    if (!w.openrd()) return {};
    std::vector<int16_t> v(size_t(w.getframes()) * 2);
    if (!v.empty() && !w.rddata(v.data(), uint32_t(v.size() * 2))) return {};
    return v;
}
