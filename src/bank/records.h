// Record parsers shared by the SoundFont 2 and compressed-bank readers.
#pragma once
#include <cstdint>

#include "bank/sf2file.h"

void parsephdr(const uint8_t* p, Cpreset& r);  // 38 bytes
void parsebag(const uint8_t* p, Czone& r);     // 4 bytes
void parsegen(const uint8_t* p, Cgen& r);      // 4 bytes
void parseinst(const uint8_t* p, Cinst& r);    // 22 bytes
void setname(Csample& s, const uint8_t* p);    // 20 bytes, bounded copy
