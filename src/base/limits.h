// Named limits shared across the program.
#pragma once
#include <cstdint>

constexpr uint32_t samplerate = 44100;
constexpr uint32_t maxtext = 259;  // longest text kept from a text event or a tag
