// The rendering options that several commands take ('canzio render' and 'canzio batch'): one parser.
#pragma once
#include <string>
#include <vector>

struct Csettings;

// Takes args[i] (and its value) when it is a rendering option (--bank, --tempo, --transpose,
// --normalize, --no-normalize, --verbose and the effects) into set: argtaken; argother when it is not one; else
// the exit status of a bad value (2, as for any argument that cannot be used), after "canzio: <cmd>: ..."
// on stderr.
constexpr int minspeedpct = 50, maxspeedpct = 150;

// Also --speed P (percent), --guide on|soft|off and --melody N (1..16, kept as 0..15).
int renderoption(const std::vector<std::string>& args, size_t& i, Csettings& set, const char* cmd);

// --speed folded into the tempo adjustment the converter takes (after every option was read, so
// that --tempo and --speed combine whatever their order).
void foldspeed(Csettings& set);
// Help lines for --speed, --guide and --melody.
extern const char* const keyhelp;
// --normalize peak|loudness[=LUFS] alone (renderoption takes it too), and its help lines.
int normoption(const std::vector<std::string>& args, size_t& i, Csettings& set, const char* cmd);
extern const char* const normhelp;
