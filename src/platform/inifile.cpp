#include "platform/inifile.h"

#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <strings.h>
#include <vector>

namespace plat {
namespace {

// The folders above a settings file that is written for the first time (~/.config/canzio).
void mkparents(const std::string& file) {
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        const std::string dir = file.substr(0, at);
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0) continue;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

constexpr off_t maxprofile = 4 << 20;  // far above any settings file

// A missing file is empty; one that is not a regular file or is too large is refused.
bool readlines(const std::string& file, std::vector<std::string>& lines, bool* missing = nullptr) {
    int fd = openregular(file);
    if (missing) *missing = fd < 0 && errno == ENOENT;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size > maxprofile) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::string all(static_cast<size_t>(st.st_size), '\0');
    ssize_t got = ::pread(fd, all.data(), all.size(), 0);
    ::close(fd);
    if (got < 0) return false;
    all.resize(static_cast<size_t>(got));
    std::istringstream in(all);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return true;
}

bool issection(const std::string& line, std::string* name) {
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = trim(t.substr(1, t.size() - 2));
    return true;
}

bool iskey(const std::string& line, const std::string& key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string k = trim(line.substr(0, eq));
    if (strcasecmp(k.c_str(), key.c_str()) != 0) return false;
    if (value) *value = trim(line.substr(eq + 1));
    return true;
}

}  // namespace

std::string getprofile(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def) {
    std::vector<std::string> lines;
    if (!readlines(file, lines)) return def;
    bool in = false;
    for (const auto& l : lines) {
        std::string name;
        if (issection(l, &name)) {
            in = strcasecmp(name.c_str(), section.c_str()) == 0;
            continue;
        }
        std::string v;
        if (in && iskey(l, key, &v)) return v;
    }
    return def;
}

bool writeprofile(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value) {
    std::vector<std::string> lines;
    bool missing = false;
    // A file that exists but cannot be read is not replaced by one key.
    if (!readlines(file, lines, &missing) && !missing) return false;
    std::string entry = key + "=" + value;
    bool in = false, done = false;
    size_t lastinsec = std::string::npos;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name;
        if (issection(lines[i], &name)) {
            in = strcasecmp(name.c_str(), section.c_str()) == 0;
            if (in) lastinsec = i;
            continue;
        }
        if (!in) continue;
        if (iskey(lines[i], key, nullptr)) {
            lines[i] = entry;
            done = true;
        } else if (!trim(lines[i]).empty()) {
            lastinsec = i;
        }
    }
    if (!done) {
        if (lastinsec == std::string::npos) {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<long>(lastinsec) + 1, entry);
        }
    }
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    if (missing) mkparents(file);
    std::string tmp;
    int fd = opentemp(file, tmp);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    return committemp(tmp, file);
}

}  // namespace plat
