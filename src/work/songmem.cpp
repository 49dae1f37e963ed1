#include "work/songmem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/inifile.h"
#include "work/player.h"

namespace {

const char* const section = "Song keys";

// The song's absolute path, hashed: any path is a valid key that way.
std::string keyof(const std::string& path) {
    std::string p = path;
    if (char* r = ::realpath(path.c_str(), nullptr)) {
        p = r;
        std::free(r);
    }
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : p) h = (h ^ c) * 1099511628211ull;
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

}  // namespace

Csongmem recallsong(const std::string& ini, const std::string& path) {
    Csongmem m;
    const std::string v = plat::getprofile(ini, section, keyof(path));
    int k = 0, s = 0;
    char extra = 0;
    if (std::sscanf(v.c_str(), "%d,%d%c", &k, &s, &extra) != 2) return m;
    if (k < Cplayer::minkey || k > Cplayer::maxkey || s < Cplayer::minspeed || s > Cplayer::maxspeed) return m;
    m.key = k;
    m.speed = s;
    return m;
}

bool keepsong(const std::string& ini, const std::string& path, const Csongmem& m) {
    if (recallsong(ini, path).key == m.key && recallsong(ini, path).speed == m.speed &&
        !plat::getprofile(ini, section, keyof(path)).empty())
        return true;
    // A song played as written needs no line, but an older line must say so.
    if (m.asis() && plat::getprofile(ini, section, keyof(path)).empty()) return true;
    return plat::writeprofile(ini, section, keyof(path), std::to_string(m.key) + "," + std::to_string(m.speed));
}
