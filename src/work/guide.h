// The guide melody: the instrument channel that carries the sung melody of a karaoke song, played
// as written, softer or not at all, while rendering and while playing.
#pragma once
#include <string>

#include "work/songply.h"

class Cmidfil;
struct Cchaninfo;

constexpr int guidesoftcb = -120;  // centibels of the MIDI mixer's gain for a softened guide

// "on", "soft" or "off" into guide (guideon, guidesoft, guideoff); false for anything else.
bool parseguide(const std::string& text, int& guide);
const char* guidename(int guide);

// The channel of the sung melody: melody (0..15) when given, else the one whose notes fit the
// syllables of the lyrics; -1 when the song has none.
int guidechan(const Cmidfil& mf, int melody = -1);

// For rendering: the guide channel muted (off) or 12 dB down (soft) in the mixer's table.
// Returns the channel (-1: none, nothing changed).
int applyguide(Cchaninfo& ci, const Cmidfil& mf, int guide, int melody = -1);
