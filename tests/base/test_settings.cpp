#include <gtest/gtest.h>

#include "base/settings.h"
#include "platform/inifile.h"
#include "platform/sysinfo.h"
#include "support/tmpdir.h"

TEST(Settings, DefaultsWithoutFileAndWorkdirCreated) {
    Ctmpdir d;
    Csettings s;
    s.tempoadj = 40;
    s.roomsize = 0.9f;
    loadsettings(s, d.path());
    EXPECT_EQ(s.bankpath, d.path() + "/DAVODezo.csf");
    EXPECT_TRUE(s.bankcsf);
    EXPECT_EQ(s.workdir, d.path() + "/WorkDir");
    EXPECT_TRUE(plat::direxists(s.workdir));
    EXPECT_EQ(s.tempoadj, 0);
    EXPECT_FLOAT_EQ(s.roomsize, 0.5f);
    EXPECT_EQ(s.waveout, -1);
    EXPECT_TRUE(s.normflag);
    EXPECT_EQ(s.dlytime, 20);
    EXPECT_EQ(s.complevel, 8);
}

TEST(Settings, StoredValuesResolve) {
    struct Case {
        const char* bank;
        const char* work;
        std::string wantbank;  // "@" stands for the program folder
        bool csf;
        std::string wantwork;
    } cases[] = {
        {"MyBank.sf2", "/tmp/w/", "@/MyBank.sf2", false, "/tmp/w"},
        {"banks/My.sf2", "", "banks/My.sf2", false, "@/WorkDir"},
        {"C:\\Sounds\\x.CSF", "/tmp", "C:/Sounds/x.CSF", false, "/tmp"},
        {"/a.b/bank", "/tmp", "/a.b/bank", false, "/tmp"},
        {"/b/x.csf", "/tmp", "/b/x.csf", true, "/tmp"},
    };
    for (const auto& c : cases) {
        Ctmpdir d;
        std::string ini = inipath(d.path());
        plat::writeprofile(ini, "Files", "Sound Bank", c.bank);
        plat::writeprofile(ini, "Files", "Working folder", c.work);
        Csettings s;
        loadsettings(s, d.path());
        auto sub = [&](std::string v) { return v[0] == '@' ? d.path() + v.substr(1) : v; };
        EXPECT_EQ(s.bankpath, sub(c.wantbank)) << c.bank;
        EXPECT_EQ(s.bankcsf, c.csf) << c.bank;
        EXPECT_EQ(s.workdir, sub(c.wantwork)) << c.work;
    }
}

TEST(Settings, StoreWritesBothKeysWithoutProgramFolder) {
    Ctmpdir d;
    Csettings s;
    storesettings(s, d.path(), "Other.sf2", "/tmp/x/");
    EXPECT_EQ(s.bankpath, "Other.sf2");
    EXPECT_FALSE(s.bankcsf);
    EXPECT_EQ(s.workdir, "/tmp/x");
    EXPECT_EQ(plat::getprofile(inipath(d.path()), "Files", "Sound Bank"), "Other.sf2");
    EXPECT_EQ(plat::getprofile(inipath(d.path()), "Files", "Working folder"), "/tmp/x");
}
