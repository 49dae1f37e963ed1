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
