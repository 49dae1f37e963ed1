// The program folder, files and folders, clocks, memory and the desktop's "open" action.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Folder of the running executable (from /proc/self/exe), without a trailing separator.
std::string progdir();
// Overrides progdir() (tests, and programs started from another folder on purpose).
void setprogdir(const std::string& dir);

bool fileexists(const std::string& path);  // a regular file
bool direxists(const std::string& path);
bool makedir(const std::string& path);     // one level
uint64_t filesize(const std::string& path);  // 0 when missing

int64_t calsecs();      // calendar time in seconds
uint32_t msclock();     // milliseconds of a steady clock, wrapping
uint64_t totalmem();    // total physical memory in bytes

// Gives the calling thread real-time scheduling (SCHED_FIFO at prio) where the system allows it (a
// limit for real-time priority, or root); false, and nothing changed, where it does not.
bool realtimethread(int prio);

// Opens a file with the desktop's default program (xdg-open), with cwd as its current folder; false
// (errno ENOENT) when there is no xdg-open to run.
bool shellopen(const std::string& path, const std::string& cwd = "");

// Text after the last '/' (the whole path when there is none).
std::string basename(const std::string& path);
// Extension from the last '.' of the file name part, including the dot; "" when none.
std::string extension(const std::string& path);
// Case-insensitive comparison of an extension such as ".kar".
bool hasext(const std::string& path, const char* ext);

}  // namespace plat
