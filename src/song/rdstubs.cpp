// Readers still to come: each says so in one line.
#include "song/song.h"

namespace {
// Sets err to "PATH: WHAT songs cannot be read yet" and returns false, the same way the real
// readers report a file they cannot read.
bool notyet(const std::string& path, const char* what, std::string& err) {
    err = path + ": " + what + " songs cannot be read yet";
    return false;
}
}  // namespace

// These three readers take only a path. The next three also take the file's bytes.
bool rdultrastar(const std::string& path, const Csongopts&, Csong&, std::string& err) { return notyet(path, "UltraStar", err); }
bool rdlrc(const std::string& path, const Csongopts&, Csong&, std::string& err) { return notyet(path, "LRC", err); }
bool rdass(const std::string& path, const Csongopts&, Csong&, std::string& err) { return notyet(path, "ASS", err); }
// The bytes, options and song go unused, and the message names only the path.
bool rdultrastar(const std::string& path, const std::string&, const Csongopts&, Csong&, std::string& err) { return notyet(path, "UltraStar", err); }
bool rdlrc(const std::string& path, const std::string&, const Csongopts&, Csong&, std::string& err) { return notyet(path, "LRC", err); }
bool rdass(const std::string& path, const std::string&, const Csongopts&, Csong&, std::string& err) { return notyet(path, "ASS", err); }
