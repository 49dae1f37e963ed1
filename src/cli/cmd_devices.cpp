// canzio devices: the wave and MIDI devices with the numbers the Options dialog stores.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/alsaenum.h"

namespace {

// The system default is listed as -1 ahead of the devices, so each printed number is the value the
// Options dialog stores.
void list(const char* title, const std::vector<plat::devinfo>& devs, const std::string& def) {
    std::printf("%s:\n", title);
    std::printf("  %3d  %s (%s)\n", -1, plat::defaultdevname, def.c_str());
    for (size_t i = 0; i < devs.size(); ++i)
        std::printf("  %3zu  %s (%s)\n", i, devs[i].name.c_str(), devs[i].alsaname.c_str());
}

int rundevices(const std::vector<std::string>& args) {
    // Any argument prints the usage. The exit status is 0 for --help or -h and 2 for anything
    // else.
    if (!args.empty()) {
        std::printf("Usage: canzio devices\n"
                    "Lists the wave outputs, wave inputs and MIDI outputs. The number before each is\n"
                    "its setting in the Options dialog; -1 is the system's default. After the name\n"
                    "stands what is opened: an ALSA PCM, a sequencer port client:port, or \"synth\",\n"
                    "the program's own synthesizer.\n");
        return args[0] == "--help" || args[0] == "-h" ? 0 : 2;
    }
    // Numbering -1 asks for the name that the default resolves to.
    list("Wave outputs", plat::waveoutdevs(), plat::waveoutname(-1));
    list("Wave inputs", plat::waveindevs(), plat::waveinname(-1));
    list("MIDI outputs", plat::midioutdevs(), plat::midioutname(-1));
    return 0;
}

const bool reg = regcommand({"devices", "list the sound and MIDI devices", &rundevices});

}  // namespace
