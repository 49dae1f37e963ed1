// Text of song files comes in no declared encoding: modern files carry UTF-8, older ones Windows-1252.
#pragma once
#include <cstddef>
#include <string>

// The bytes up to the first NUL (at most n), as UTF-8: unchanged when they are valid UTF-8,
// else decoded as Windows-1252.
std::string decodetext(const char* p, size_t n);
inline std::string decodetext(const std::string& s) { return decodetext(s.data(), s.size()); }

bool isutf8(const char* p, size_t n);
std::string cp1252toutf8(const char* p, size_t n);

// The encoding of a song's text, decided once over all of it (lyrics and tags together) so that
// short syllables are judged as a whole. Names are iconv's.
constexpr const char* encutf8 = "UTF-8";
constexpr const char* encdefault = "WINDOWS-1252";  // also: each valid UTF-8 text stays UTF-8

// UTF-8 when the bytes are valid UTF-8; else what the detector finds when it is likely for song
// text (and every byte decodes in it); else encdefault.
std::string detectenc(const std::string& alltext);

// "" for an automatic choice ("", "auto", "automatic", any case), else the canonical name of an
// encoding iconv knows; nullopt-like "?" when iconv does not know it.
std::string userenc(const std::string& name);
constexpr const char* encunknown = "?";
bool iscp1252(const std::string& name);

// Bytes up to the first NUL (at most n) in the encoding named, as UTF-8. UTF-8 and encdefault
// follow decodetext; other encodings go through iconv, a byte that does not decode becoming U+FFFD.
std::string decodeas(const char* p, size_t n, const std::string& enc);

// For text read in the encoding the user named: when that turns it into undecodable characters
// (U+FFFD) or mostly symbols, the encoding it reads well in (as detectenc finds it); else "".
std::string encadvice(const std::string& alltext, const std::string& named);
