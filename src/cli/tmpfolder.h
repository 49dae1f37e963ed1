// A temporary folder of a command's own (in TMPDIR, else /tmp), removed with its contents when the
// command is done with it.
#pragma once
#include <string>

class Ctmpfolder {
public:
    Ctmpfolder() = default;
    ~Ctmpfolder();
    Ctmpfolder(const Ctmpfolder&) = delete;
    Ctmpfolder& operator=(const Ctmpfolder&) = delete;
    // Makes "canzio-NAME-XXXXXX"; false with err (one line) when it cannot.
    bool make(const std::string& name, std::string& err);
    const std::string& path() const { return dir; }
    // Left in place at the end, with what is in it.
    void keep() { kept = true; }

private:
    std::string dir;
    bool kept = false;
};
