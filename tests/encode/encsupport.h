// Helpers of the encoder tests: stand-in programs, real programs run to their end, small inputs.
#pragma once
#include <string>
#include <vector>

struct Cprogout {
    int code = -1;
    std::string out;  // standard output and standard error, lines joined with '\n'
};

// Runs a program (full path) to its end through the console runner.
Cprogout runprog(const std::string& prog, const std::vector<std::string>& args);
// Full path of a program in PATH, or "" when there is none.
std::string which(const std::string& name);

// Writes dir/name as an executable shell script with this body.
void fakeprogram(const std::string& dir, const std::string& name, const std::string& body);

// An AVI as the AVI maker writes it (palettised frames, 16-bit stereo PCM), made with ffmpeg;
// false when ffmpeg is missing.
bool makeavi(const std::string& path, bool pal, double seconds);

// A 16-bit WAVE file of a tone.
void makewave(const std::string& path, unsigned rate, unsigned channels, unsigned frames);
// Frames, rate and channels of a plain 16-bit PCM WAVE file (false when it is not one).
bool wavefacts(const std::string& path, unsigned& frames, unsigned& rate, unsigned& channels);

// The folder of the built programs.
std::string bindir();

// A karaoke song of n quarter-second notes on a piano, a syllable on each ("la", eight to a line):
// long enough to stop a command in the middle of its work.
void writelongsong(const std::string& path, int n);
