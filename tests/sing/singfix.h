// Takes made from a song itself: its melody channel alone, played by a voice-like preset of the
// default bank, moved in pitch and time as a singer might be.
#pragma once
#include <string>
#include <vector>

#include "sing/score.h"

// The demo song of the repository (its melody is found on channel 1, C5 to A5).
std::string demosong();
// The default bank beside the program; empty when it has not been packed.
std::string defaultbank();
// Renders the sheet's melody (key + shift, delay µs later) with General MIDI program prog into
// path; false when it could not.
bool rendertake(const Csheet& sh, int shift, double delay, const std::string& path, int prog = 53);
std::vector<float> whitenoise(double secs, float amp);
