// A small tmpfs mounted for the life of the object, where a test fills the disk. Mounting needs
// root; ok() is false elsewhere and the test skips.
#pragma once
#include <string>

class Csmallfs {
public:
    explicit Csmallfs(unsigned kbytes);
    ~Csmallfs();
    bool ok() const { return mounted; }
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Makes it read-only (false when that is not allowed).
    bool readonly();
    // Fills what is left but keep bytes with a file "ballast".
    void fill(unsigned long keep = 0);

private:
    std::string dir;
    bool mounted = false;
};
