#include "work/songsound.h"

bool songsound(const Csong& s, const std::string&, Cworklis*, const std::atomic<bool>&, std::string& err) {
    err = s.audio + ": audio files cannot be decoded yet";
    return false;
}
