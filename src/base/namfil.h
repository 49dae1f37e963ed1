// Common base of the file objects: the path given at construction and a file handle.
#pragma once
#include <string>

class Cnamfil {
public:
    explicit Cnamfil(std::string path) : path(std::move(path)) {}
    virtual ~Cnamfil();
    Cnamfil(const Cnamfil&) = delete;
    Cnamfil& operator=(const Cnamfil&) = delete;

    const std::string& name() const { return path; }

    std::string path;
    int fh = -1;  // -1 when no file is open
};
