// The key and tempo a song was last played in, kept in the settings file by the song's path, so
// that a host's regulars find their key again.
#pragma once
#include <string>

struct Csongmem {
    int key = 0;      // semitones
    int speed = 100;  // percent of the written speed
    bool asis() const { return key == 0 && speed == 100; }
};

// What was kept for the song at path in the settings file ini; as written when nothing was (or
// what was is out of range).
Csongmem recallsong(const std::string& ini, const std::string& path);
// False when the settings file could not be written.
bool keepsong(const std::string& ini, const std::string& path, const Csongmem& m);
