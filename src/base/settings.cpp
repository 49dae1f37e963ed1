#include "base/settings.h"

#include "base/textenc.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

namespace {

// Paths may arrive with Windows separators from an old settings file.
std::string native(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string clip(std::string p) {
    if (p.size() > maxpath) p.resize(maxpath);
    return p;
}

std::string folder(std::string p) {
    p = native(clip(p));
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string home() {
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return h;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

// A build or a copy in a folder of its own keeps everything beside the program; an installed
// program (its data in ../share/canzio, or a folder the user cannot write) keeps its settings and
// work in the user's folders.
bool portable(const std::string& progdir) {
    return ::access(progdir.c_str(), W_OK) == 0 && !plat::direxists(progdir + "/../share/canzio");
}

bool makedirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (!plat::direxists(part) && !plat::makedir(part)) return false;
        }
    return true;
}

}  // namespace

std::string configdir(const std::string& progdir) {
    if (portable(progdir)) return progdir;
    const char* x = std::getenv("XDG_CONFIG_HOME");
    return (x && *x == '/' ? std::string(x) : home() + "/.config") + "/canzio";
}

void effectdefaults(Csettings& s) {
    s.roomsize = 0.5f;
    s.damping = 50;
    s.revamt = 0.0f;
    s.choramt = 0.0f;
    s.mastervol = defmastervol;
    s.complevel = 8;
    s.dlytime = 20;
    s.dlymod = 0;
    s.dlyfb = 0.0f;
    s.dlyamt = 0.5f;
    s.dlyspread = 8;
}

void converterdefaults(Csettings& s) {
    s.normflag = true;
    s.verbose = false;
    s.transpose = 0;
    s.tempoadj = 0;
}

bool iscsfpath(const std::string& path) {
    size_t d = path.rfind('.');
    return d != std::string::npos && path.compare(d, std::string::npos, ".csf") == 0;
}

bool setdynamics(Csettings& s, const std::string& value) {
    if (value != "classic" && value != "gm") return false;
    s.classicdyn = value == "classic";
    return true;
}

bool setnormalize(Csettings& s, const std::string& value) {
    if (value == "peak" || value == "loudness") {
        s.normloud = value == "loudness";
        if (s.normloud) s.normlufs = -16.0f;
        return s.normflag = true;
    }
    const std::string pre = "loudness=";
    if (value.compare(0, pre.size(), pre) != 0 || value.size() == pre.size() || value.size() > pre.size() + 12)
        return false;
    // Not strtod: the window's locale may want a decimal comma.
    double v = 0;
    const char* num = value.data() + pre.size();
    const auto r = std::from_chars(num, value.data() + value.size(), v);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !(v >= minlufs && v <= maxlufs)) return false;
    s.normloud = s.normflag = true;
    s.normlufs = static_cast<float>(v);
    return true;
}

std::string inipath(const std::string& progdir) { return configdir(progdir) + "/Canzio.ini"; }

void loadsettings(Csettings& s, const std::string& progdir) {
    converterdefaults(s);
    effectdefaults(s);
    s.waveout = s.wavein = s.midiout = -1;
    std::string ini = inipath(progdir);
    // The file is read whole for every key: one that is far larger than any settings file is
    // not read at all.
    if (plat::filesize(ini) > maxini) {
        plat::msgbox("The settings file " + ini + " is larger than 4 MB and was not read\nThe defaults are used",
                     "Settings", plat::mbicon::warning);
        ini.clear();
    }

    std::string bank = ini.empty() ? "" : native(clip(plat::getprofile(ini, "Files", "Sound Bank")));
    if (bank.empty()) {
        bank = "DAVODezo.csf";
        // Installed, the bank lies with the program's other data.
        std::string shared = progdir + "/../share/canzio/" + bank;
        if (!plat::fileexists(progdir + "/" + bank) && plat::fileexists(shared)) bank = shared;
    }
    if (bank.find('/') == std::string::npos) bank = progdir + "/" + bank;
    s.bankpath = bank;
    s.bankcsf = iscsfpath(bank);

    std::string wd = ini.empty() ? "" : folder(plat::getprofile(ini, "Files", "Working folder"));
    if (wd.empty()) wd = portable(progdir) ? progdir + "/WorkDir" : home() + "/Canzio";
    s.workdir = wd;
    if (!plat::direxists(wd)) makedirs(wd);

    s.classicdyn = !ini.empty() && plat::getprofile(ini, "Options", "Classic dynamics") == "1";
    std::string enc = ini.empty() ? "" : userenc(plat::getprofile(ini, "Options", "Encoding"));
    s.encoding = enc == encunknown ? "" : enc;
    s.normloud = !ini.empty() && plat::getprofile(ini, "Options", "Normalize loudness") == "1";
    s.normlufs = -16.0f;
    if (s.normloud) {
        const std::string t = plat::getprofile(ini, "Options", "Loudness target");
        Csettings probe;
        if (setnormalize(probe, "loudness=" + t)) s.normlufs = probe.normlufs;
    }
}

bool storesettings(Csettings& s, const std::string& progdir, const std::string& bank,
                   const std::string& workdir) {
    std::string ini = inipath(progdir);
    s.bankpath = native(clip(bank));
    s.bankcsf = iscsfpath(s.bankpath);
    s.workdir = folder(workdir);
    bool ok = makedirs(configdir(progdir));
    ok = plat::writeprofile(ini, "Files", "Sound Bank", s.bankpath) && ok;
    ok = plat::writeprofile(ini, "Files", "Working folder", s.workdir) && ok;
    ok = plat::writeprofile(ini, "Options", "Classic dynamics", s.classicdyn ? "1" : "0") && ok;
    ok = plat::writeprofile(ini, "Options", "Encoding", s.encoding.empty() ? "Automatic" : s.encoding) && ok;
    ok = plat::writeprofile(ini, "Options", "Normalize loudness", s.normloud ? "1" : "0") && ok;
    char t[32];
    const auto r = std::to_chars(t, t + sizeof t, s.normlufs);
    ok = plat::writeprofile(ini, "Options", "Loudness target", std::string(t, r.ptr)) && ok;
    return ok;
}
