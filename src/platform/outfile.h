// Files written beside their final name and put in place only when complete, and the one-line
// description of a failed write.
#pragma once
#include <string>

namespace plat {

// Creates a new file for writing in the folder of target, under a unique hidden name derived from
// target's that fits the folder's name-length limit (created exclusively, so no symlink is
// followed and nobody's file is overwritten). Returns the descriptor and sets tmp, or returns -1
// with errno set.
int opentemp(const std::string& target, std::string& tmp);
// Puts a finished temporary file in place of target (one rename: the old file stays complete until
// then); removes it and returns false with errno set when that fails.
bool committemp(const std::string& tmp, const std::string& target);

// "PATH: disk full" for a full disk or quota, else "PATH: " and the system's text.
std::string ioerror(const std::string& path, int err);

// Whether two paths name the same existing file (device and inode, symlinks followed).
bool samefile(const std::string& a, const std::string& b);

}  // namespace plat
