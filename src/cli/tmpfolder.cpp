/*
 * Creates a folder of its own with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset or
 * empty. The destructor removes the folder and everything in it unless keep() was called.
 */
#include "cli/tmpfolder.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

Ctmpfolder::~Ctmpfolder() {
    std::error_code ec;
    // ec keeps a failed removal from throwing out of the destructor.
    if (!dir.empty() && !kept) std::filesystem::remove_all(dir, ec);
}

bool Ctmpfolder::make(const std::string& name, std::string& err) {
    const char* t = std::getenv("TMPDIR");
    const std::string tmpl = std::string(t && *t ? t : "/tmp") + "/canzio-" + name + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        err = "cannot create a temporary folder in " + tmpl;
        return false;
    }
    dir = buf.data();
    return true;
}
