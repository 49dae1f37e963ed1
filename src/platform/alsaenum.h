// The system's sound and MIDI devices in enumeration order. A device setting is a position in one
// of these lists (-1: the system's default), so the device openers map it back through the same lists.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct devinfo {
    std::string name;      // shown to the user
    std::string alsaname;  // what ALSA opens: "plughw:CARD=x,DEV=n" or a sequencer "client:port"
};

std::vector<devinfo> waveoutdevs();
std::vector<devinfo> waveindevs();
std::vector<devinfo> midioutdevs();  // sequencer ports that accept events from other clients

// ALSA name for a device setting: "default" for -1 or an index out of range.
std::string waveoutname(int index);
std::string waveinname(int index);
// Sequencer address "client:port" for a MIDI output setting; "" for -1 or out of range.
std::string midioutname(int index);

}  // namespace plat
