// The CD+G options of 'canzio cdg' and 'canzio make --mp3g', and the report of a CD+G plan.
#pragma once
#include <string>
#include <vector>

#include "video/cdgwr.h"

class Ccdgjob;

// Takes args[i] (and its value) when it is a CD+G option (--outline, --text-size): argtaken; argother
// when it is not one; else the exit status of a bad value.
int cdgoption(const std::vector<std::string>& args, size_t& i, const char* cmd, Ccdgopts& o);
extern const char* const cdghelp;

// The plan's report on stderr (unless quiet): changes and what could not be placed on time.
void cdgreport(const char* cmd, const Ccdgjob& job, bool quiet);
