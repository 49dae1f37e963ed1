// What the text readers (UltraStar, LRC, ASS) share: reading the file within the limits, its
// encoding, its lines, the spaces of syllables, tags the file does not give and files beside it.
#pragma once
#include <string>
#include <vector>

#include "export/lyrics.h"

namespace songtext {

// A pause this long between lines (from the end of one to the start of the next) begins a
// paragraph, as the lyric video pauses there.
constexpr double pauseus = 5e6;

// The file's bytes; false with err "PATH: ..." when it cannot be read or is over maxsongbytes.
bool readall(const std::string& path, std::string& bytes, std::string& err);

// "PATH:LINE: what" (line counted from 1).
std::string at(const std::string& path, size_t line, const std::string& what);

// The text without its byte order mark; UTF-16 (with its mark) becomes UTF-8. bom is set when a
// mark said the encoding (then the text is UTF-8).
std::string unbom(const std::string& bytes, bool& bom);

// The lines (without their ends: "\n", "\r\n" or "\r"); false with the number of the first line
// over maxsongline.
bool splitlines(const std::string& text, std::vector<std::string>& lines, size_t& badline);
// A song file's bytes as its text (without a BOM, UTF-16 made UTF-8) and its raw lines, within the
// size and line limits; false with err naming the file (and the line too long).
bool textlines(const std::string& path, const std::string& bytes, std::string& text, bool& bom,
               std::vector<std::string>& raw, std::string& err);

// The encoding to read text in: the user's, else UTF-8 when a mark said so, else the one the file
// names (#ENCODING), else the detection over all of the text.
std::string chooseenc(const std::string& user, const std::string& named, bool bom, const std::string& text);
// A line as UTF-8 without control characters (tabs become spaces).
std::string decodeline(const std::string& raw, const std::string& enc);

std::string trim(const std::string& s);
std::string upper(std::string s);
// A decimal number with a point or a comma; false when s is not one (whole, finite).
bool number(const std::string& s, double& v);

// Spaces as every reader gives them: a word's first syllable carries the space before it, no
// space at either end of the line and never two together. Syllables left empty are dropped
// when dropempty (else kept, as notes of their own).
void tidyline(Cxline& line, bool dropempty);

// Title and artist from the file's stem ("Artist - Title") where the file gave none; the
// language from the letters where no tag named it.
void standins(Cxlyrics& lyr, const std::string& path);
// The English name of a language as files name it ("English", "Deutsch", "en", "ENG", "pt-BR");
// the value itself when it is a name not known here; several separated by commas each.
std::string language(const std::string& v);

// A file named by the song, against the song's folder (any case of its name when the exact one is
// not there); "" when it is not there.
std::string resolve(const std::string& songpath, const std::string& name);
// The audio file the user named (a path as given); "" when it is not there.
std::string userfile(const std::string& name);
// The audio file the user named, into audio; false with err when it is not there.
bool useraudio(const std::string& named, std::string& audio, std::string& err);
// The audio file of the same stem beside the song (.mp3, .ogg, .flac, .m4a, .wav, .opus, any case).
std::string audiobeside(const std::string& songpath);

}  // namespace songtext
