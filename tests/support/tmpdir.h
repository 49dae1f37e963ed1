// A fresh temporary folder, removed with everything in it when the object goes.
#pragma once
#include <string>
#include <vector>

class Ctmpdir {
public:
    Ctmpdir();
    ~Ctmpdir();
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

bool writefile(const std::string& path, const std::vector<unsigned char>& bytes);
bool writefile(const std::string& path, const std::string& bytes);
std::vector<unsigned char> readfile(const std::string& path);
// The names in a folder, sorted, hidden temporary files included.
std::vector<std::string> dirnames(const std::string& dir);

// Path of a file under the shared test data folder.
std::string datafile(const std::string& rel);
