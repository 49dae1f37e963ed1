// The process-wide settings record. The bank path and the working folder are stored (Canzio.ini,
// section "Files"), and the dynamics (section "Options"); everything else starts from its default
// at every start.
#pragma once
#include <cstdint>
#include <string>

constexpr size_t maxpath = 259;  // longest stored path, in bytes

// The master volume's default, dB: the loudest General MIDI songs of the data folder reach 0.9 of
// full scale in at most a few 50 ms blocks (at 0 dB up to two thirds of them); 2 dB lower since
// the effect sends add to the dry sound.
constexpr int defmastervol = -10;

struct Csettings {
    std::string bankpath;
    bool bankcsf = false;
    std::string workdir;
    int waveout = -1;  // -1: the system's default device
    int wavein = -1;
    int midiout = -1;

    // MIDI converter options
    bool normflag = true;
    // normflag brings the song to a loudness (EBU R128) instead of its peak to full scale; the
    // Options dialog sets it, stored.
    bool normloud = false;
    float normlufs = -16.0f;
    bool verbose = false;
    int transpose = 0;
    int tempoadj = 0;
    // The command line's --speed (percent of the written speed), folded into tempoadj before a
    // song is made; the guide melody (0 as written, 1 softer, 2 left out) and its channel (-1 found).
    int speed = 100;
    int guide = 0;
    int melody = -1;
    // Velocity, volume and expression at 20 log10, the bank's attenuations as written and the
    // reverb and chorus sends taken out of the dry sound, as earlier versions rendered; off: the
    // General MIDI curve (40 log10), attenuations as General MIDI banks are voiced and the sends
    // added to the whole dry sound.
    bool classicdyn = false;
    int polyphony = 256;  // voices sounding at once; 0: no limit
    int threads = 0;      // threads rendering a song; 0: the processors, at most 4
    // The encoding of song text ("" detects it per song; else a name as userenc gives it).
    std::string encoding;

    // Sound effects
    float roomsize = 0.5f;
    int damping = 50;
    float revamt = 0.0f;
    float choramt = 0.0f;
    // dB. Below 0 so that the limiter guards the loudest songs rather than every block of them.
    int mastervol = defmastervol;
    int complevel = 8;
    int dlytime = 20;
    int dlymod = 0;
    float dlyfb = 0.0f;
    float dlyamt = 0.5f;
    int dlyspread = 8;
};

void effectdefaults(Csettings& s);
void converterdefaults(Csettings& s);

// The bank reader follows the extension: the text from the last '.' is exactly ".csf".
bool iscsfpath(const std::string& path);

// The value of --dynamics ("classic" or "gm") into s; false for any other text.
bool setdynamics(Csettings& s, const std::string& value);

// The loudness targets --normalize and the Options dialog accept, LUFS.
constexpr float minlufs = -40.0f, maxlufs = -5.0f;
// The value of --normalize ("peak", "loudness" or "loudness=LUFS") into s; false for any other.
bool setnormalize(Csettings& s, const std::string& value);

// The folder of Canzio.ini: the program folder of a build or portable copy, else
// $XDG_CONFIG_HOME/canzio (~/.config/canzio).
std::string configdir(const std::string& progdir);
std::string inipath(const std::string& progdir);
constexpr uint64_t maxini = 4u << 20;  // a larger settings file is not read

// Defaults, then the two stored values; creates the working folder when it is missing (by
// default WorkDir in the program folder of a build, else ~/Canzio). The default bank is
// DAVODezo.csf of the program folder, or of ../share/canzio when only that one exists.

void loadsettings(Csettings& s, const std::string& progdir);

// What the Options dialog's OK does with its two edits: set, derive and write both keys, and the
// dynamics already set in s; false when they could not be saved.
bool storesettings(Csettings& s, const std::string& progdir, const std::string& bank,
                   const std::string& workdir);
