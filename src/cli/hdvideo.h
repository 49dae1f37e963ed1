// The HD video options of 'canzio video' and 'canzio make' and the run of an MP4 job on the terminal.
#pragma once
#include <string>
#include <vector>

#include "base/evlist.h"
#include "work/mp4job.h"

class Cprogress;

struct Chdargs {
    bool mp4 = false;
    Cmp4opts opts;
};

// Takes args[i] (and its value) when it is an HD option: argtaken; argother when it is not one;
// else the exit status of a bad value.
int hdoption(const std::vector<std::string>& args, size_t& i, const char* cmd, Chdargs& hd);

// The HD options' part of a command's help.
extern const char* const hdhelp;

// Makes the MP4 from the WAVE file; the bar runs from base to base + share. Returns the exit status
// (0, or 1 after a one-line error).
int runmp4(const Cevlist& list, uint16_t division, const std::string& wavpath, const std::string& out,
           const Chdargs& hd, double offset, Cprogress& bar, double base, double share, const char* cmd);
