// Readers still to come: each says so in one line.
#include "song/song.h"

namespace {
bool notyet(const std::string& path, const char* what, std::string& err) {
    err = path + ": " + what + " songs cannot be read yet";
    return false;
}
}  // namespace

bool rdmp3g(const std::string& path, const Csongopts&, Csong&, std::string& err) { return notyet(path, "MP3+G", err); }
