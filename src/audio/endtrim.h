// The end of a song for players that play every frame of it (karaoke hosts, games): the rendered
// WAVE keeps its effect tails and the limiter's drain, which leave seconds of near silence after
// the music. A copy ends soon after the sound has died away.
#pragma once
#include <cstdint>
#include <string>

constexpr int32_t endfloor = 32;    // -60 dBFS in 16-bit values: a frame above it still sounds
constexpr double endkeep = 1.0;     // seconds kept after the last frame above the floor
constexpr double endfade = 0.2;     // seconds of them faded out, so the cut never clicks

// Writes the WAVE at from to to, cut endkeep seconds after its last frame whose samples rise above
// endfloor, the last endfade seconds faded out. to may be from: the cut copy replaces it when
// complete. A file with nothing to cut, or silent throughout, is copied as it is (or left alone).
// False, with why, when it cannot be read or written; a failed write leaves no file at to and the
// file at from as it was.
bool endtrim(const std::string& from, const std::string& to, std::string& why);
