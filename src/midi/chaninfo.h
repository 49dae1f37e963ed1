// The process-wide table of the 16 MIDI channels: instrument names (from the current song's
// program changes), mixer gain and mute (set by the MIDI mixer, read by the synthesizer).
#pragma once
#include <cstdint>
#include <string>

class Cmidfil;

constexpr int nchan = 16;
constexpr int drumchan = 9;

struct Cchanent {
    std::string name;  // instrument names joined by "/"; empty when the channel has none
    int32_t gain = 0;  // centibels
    uint8_t mute = 0;
};

struct Cchaninfo {
    Cchanent ch[nchan];
    Cchanent& operator[](int c) { return ch[c]; }
    const Cchanent& operator[](int c) const { return ch[c]; }
};

// The one table of the process.
Cchaninfo& chaninfo();

// Empties every name and returns gain and mute to neutral.
void clrinfo(Cchaninfo& ci = chaninfo());
// Adds the General MIDI name of prog to the channel (channel 9: "Percussion", once).
// Channels outside 0..15 and programs outside 0..127 are ignored.
void addname(int chan, int prog, Cchaninfo& ci = chaninfo());
// addname for every program change of every track.
void scanprg(const Cmidfil& mf, Cchaninfo& ci = chaninfo());

extern const char* const gmnames[128];
inline constexpr const char* drumname = "Percussion";
// The General MIDI name of a program, "" outside 0..127.
const char* gmname(int prog);
