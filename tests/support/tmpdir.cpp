/*
 * Ctmpdir creates a unique folder under /tmp and removes it with everything in it on destruction.
 * The free functions write and read whole files, list a folder's names and build paths under the
 * test data folder.
 */
#include "support/tmpdir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

Ctmpdir::Ctmpdir() {
    char tmpl[] = "/tmp/canzio-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    // If mkdtemp fails, the object falls back to /tmp itself. The destructor checks for that and
    // never deletes /tmp.
    dir = d ? d : "/tmp";
}

Ctmpdir::~Ctmpdir() {
    std::error_code ec;
    if (dir != "/tmp") std::filesystem::remove_all(dir, ec);
}

bool writefile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writefile(const std::string& path, const std::string& bytes) {
    return writefile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CANZIO_DATA is a macro that must be defined when this file is compiled.
std::string datafile(const std::string& rel) { return std::string(CANZIO_DATA) + "/" + rel; }

std::vector<std::string> dirnames(const std::string& dir) {
    std::vector<std::string> v;
    std::error_code ec;
    // With the error-code overload, a missing folder gives an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}
