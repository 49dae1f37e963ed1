// The system's sound and MIDI devices in enumeration order. A device setting is a position in one
// of these lists (-1: the system's default), so the device openers map it back through the same lists.
// With CANZIO_AUDIO=null the lists hold the null devices instead of the system's.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct devinfo {
    std::string name;      // shown to the user
    std::string alsaname;  // what ALSA opens: "plughw:CARD=x,DEV=n", a PCM name, a sequencer "client:port",
                           // "synth" (the program's own synthesizer) or "null"
    bool synth = false;    // a sequencer port that makes sound itself
};

std::vector<devinfo> waveoutdevs();
std::vector<devinfo> waveindevs();
// "Canzio synthesizer" first, then the sequencer ports that accept events from other clients.
std::vector<devinfo> midioutdevs();

constexpr const char* ownsynthname = "Canzio synthesizer";
// The entry before every list, setting -1.
constexpr const char* defaultdevname = "System default";

// ALSA name for a device setting: "default" for -1 or an index out of range.
std::string waveoutname(int index);
std::string waveinname(int index);
// alsaname of a MIDI output setting; for -1 the first synthesizer port, else "synth". An index
// out of range is "".
std::string midioutname(int index);

}  // namespace plat
