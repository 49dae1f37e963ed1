#include "platform/inifile.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

namespace plat {
namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool readlines(const std::string& file, std::vector<std::string>& lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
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
    readlines(file, lines);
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
    std::string tmp = file + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const auto& l : lines) out << l << "\n";
        if (!out.flush()) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace plat
