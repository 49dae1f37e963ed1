#include "base/settings.h"

#include "platform/inifile.h"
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

}  // namespace

void effectdefaults(Csettings& s) {
    s.roomsize = 0.5f;
    s.damping = 50;
    s.revamt = 0.0f;
    s.choramt = 0.0f;
    s.mastervol = 0;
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

std::string inipath(const std::string& progdir) { return progdir + "/Canzio.ini"; }

void loadsettings(Csettings& s, const std::string& progdir) {
    converterdefaults(s);
    effectdefaults(s);
    s.waveout = s.wavein = s.midiout = -1;
    std::string ini = inipath(progdir);

    std::string bank = native(clip(plat::getprofile(ini, "Files", "Sound Bank")));
    if (bank.empty()) bank = "DAVODezo.csf";
    if (bank.find('/') == std::string::npos) bank = progdir + "/" + bank;
    s.bankpath = bank;
    s.bankcsf = iscsfpath(bank);

    std::string wd = folder(plat::getprofile(ini, "Files", "Working folder"));
    if (wd.empty()) wd = progdir + "/WorkDir";
    s.workdir = wd;
    if (!plat::direxists(wd)) plat::makedir(wd);
}

void storesettings(Csettings& s, const std::string& progdir, const std::string& bank,
                   const std::string& workdir) {
    std::string ini = inipath(progdir);
    s.bankpath = native(clip(bank));
    plat::writeprofile(ini, "Files", "Sound Bank", s.bankpath);
    s.bankcsf = iscsfpath(s.bankpath);
    s.workdir = folder(workdir);
    plat::writeprofile(ini, "Files", "Working folder", s.workdir);
}
