/*
 * Checks how loadsettings fills a Csettings from the INI file that inipath finds for a program
 * folder, and how storesettings writes the two Files keys back and updates the struct. The tests
 * cover the defaults when there is no file, how stored bank and working-folder values resolve, the
 * installed case where a read-only program folder hands over to the user's home and configuration
 * folder, refusal of an oversized file, and parsing by setnormalize. Each test uses a fresh
 * Ctmpdir as its program folder. Environment variables are the only state outside it, and Cenvvar
 * puts them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/settings.h"
#include "platform/inifile.h"
#include "platform/sysinfo.h"
#include "support/msgrec.h"
#include "support/smallfs.h"
#include "support/tmpdir.h"

// The fields set before loading hold values other than the defaults, so the checks show that
// loadsettings overwrites them when no INI file exists rather than leaving them alone.
TEST(Settings, DefaultsWithoutFileAndWorkdirCreated) {
    Ctmpdir d;
    Csettings s;
    s.tempoadj = 40;
    s.roomsize = 0.9f;
    loadsettings(s, d.path());
    EXPECT_EQ(s.bankpath, d.path() + "/DAVODezo.csf");
    EXPECT_TRUE(s.bankcsf);
    EXPECT_EQ(s.workdir, d.path() + "/WorkDir");
    // Loading also creates the working folder on disk, not only its name in s.workdir.
    EXPECT_TRUE(plat::direxists(s.workdir));
    EXPECT_EQ(s.tempoadj, 0);
    EXPECT_FLOAT_EQ(s.roomsize, 0.5f);
    EXPECT_EQ(s.waveout, -1);
    EXPECT_TRUE(s.normflag);
    EXPECT_EQ(s.dlytime, 20);
    EXPECT_EQ(s.complevel, 8);
}

// In these cases a bare bank name is taken as relative to the program folder, while a name with a
// folder stays as stored. Backslashes become slashes and a trailing slash of the working folder is
// dropped. An empty working folder falls back to WorkDir, and bankcsf is set only for the
// lowercase ".csf" ending.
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
    // Each case gets its own folder, so an INI file written by an earlier case cannot leak into a
    // later one.
    for (const auto& c : cases) {
        Ctmpdir d;
        std::string ini = inipath(d.path());
        plat::writeprofile(ini, "Files", "Sound Bank", c.bank);
        plat::writeprofile(ini, "Files", "Working folder", c.work);
        Csettings s;
        loadsettings(s, d.path());
        // A leading '@' is replaced by the program folder, so "@/WorkDir" becomes d.path() +
        // "/WorkDir"; any other value is compared as it stands.
        auto sub = [&](std::string v) { return v[0] == '@' ? d.path() + v.substr(1) : v; };
        EXPECT_EQ(s.bankpath, sub(c.wantbank)) << c.bank;
        EXPECT_EQ(s.bankcsf, c.csf) << c.bank;
        EXPECT_EQ(s.workdir, sub(c.wantwork)) << c.work;
    }
}

// storesettings keeps a bare bank name as given, without prefixing the program folder. It trims
// the trailing slash of the working folder, and it changes both s and the file.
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

namespace {
// Sets an environment variable while it lives.
struct Cenvvar {
    // The destructor needs name and old to restore the variable; had tells it whether to restore
    // the old value or unset the variable.
    std::string name, old;
    bool had;
    // The old value is copied before setenv runs, because setenv replaces what getenv pointed at.
    Cenvvar(const char* n, const std::string& v) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        setenv(n, v.c_str(), 1);
    }
    ~Cenvvar() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};
}  // namespace

// An installed program (its folder not writable) keeps its settings in the user's configuration
// folder and works in ~/Canzio; its bank is the one installed with its data.
TEST(Settings, InstalledProgramUsesTheUsersFolders) {
    // The small mount stands for an install prefix with bin and share/canzio. It must be filled
    // before readonly() is called, since nothing can be written to it afterwards.
    Csmallfs prefix(1024);
    if (!prefix.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::filesystem::create_directories(prefix.file("bin"));
    std::filesystem::create_directories(prefix.file("share/canzio"));
    writefile(prefix.file("share/canzio/DAVODezo.csf"), std::string("bank"));
    if (!prefix.readonly()) GTEST_SKIP() << "cannot make the tmpfs read-only";
    Ctmpdir home;
    // HOME and XDG_CONFIG_HOME point into a scratch folder, so loading and storing never touch the
    // real user's files.
    Cenvvar h("HOME", home.path());
    Cenvvar x("XDG_CONFIG_HOME", home.file("conf"));
    const std::string bin = prefix.file("bin");

    Csettings s;
    loadsettings(s, bin);
    EXPECT_EQ(inipath(bin), home.file("conf/canzio/Canzio.ini"));
    EXPECT_EQ(s.workdir, home.file("Canzio"));
    EXPECT_TRUE(plat::direxists(s.workdir));
    // The installed bank is found relative to bin through "..", and the path is not made
    // canonical.
    EXPECT_EQ(s.bankpath, bin + "/../share/canzio/DAVODezo.csf");
    // The save succeeds because the INI file now lives in the user's configuration folder, not in
    // the read-only bin.
    EXPECT_TRUE(storesettings(s, bin, "/b/x.csf", home.file("work")));
    EXPECT_EQ(plat::getprofile(home.file("conf/canzio/Canzio.ini"), "Files", "Sound Bank"), "/b/x.csf");
    Csettings t;
    loadsettings(t, bin);
    EXPECT_EQ(t.bankpath, "/b/x.csf");
    EXPECT_EQ(t.workdir, home.file("work"));
}

// A settings file far larger than any real one is not read (the defaults are used, with a
// message), and saving does not replace it with a single key; a failed save is reported.
TEST(Settings, OversizedFileIsRefusedAndKept) {
    Ctmpdir d;
    std::string ini = inipath(d.path());
    // 5 << 20 semicolons make more than 5 MiB of comment text, above the 4 MB limit in the
    // message, while the key line stays valid.
    std::string big = "[Files]\nSound Bank=/x/y.sf2\n" + std::string(5 << 20, ';');
    ASSERT_TRUE(writefile(ini, big));
    Cmsgrec rec;
    Csettings s;
    loadsettings(s, d.path());
    EXPECT_EQ(s.bankpath, d.path() + "/DAVODezo.csf");
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "The settings file " + ini + " is larger than 4 MB and was not read\nThe defaults are used");
    // getprofile also refuses the oversized file: it returns the given default although the key is
    // in it.
    EXPECT_EQ(plat::getprofile(ini, "Files", "Sound Bank", "none"), "none");
    // The failed save returns false, and the unchanged size shows the file was not rewritten with
    // a single key.
    EXPECT_FALSE(storesettings(s, d.path(), "a.sf2", "/tmp"));
    EXPECT_EQ(plat::filesize(ini), big.size());
}

TEST(Settings, NormalizeValues) {
    struct Case {
        const char* value;
        bool ok, loud;
        float lufs;
    } cases[] = {{"peak", true, false, -16}, {"loudness", true, true, -16}, {"loudness=-23", true, true, -23},
                 {"loudness=-14.5", true, true, -14.5f}, {"loudness=-41", false, false, 0},
                 {"loudness=0", false, false, 0}, {"loudness=", false, false, 0}, {"loudness=-16x", false, false, 0},
                 {"Loudness", false, false, 0}, {"", false, false, 0}};
    // Each case starts from normflag false and normlufs -30, so a refused value can be seen to
    // leave the flags as they were.
    for (const Case& c : cases) {
        Csettings s;
        s.normflag = false;
        s.normlufs = -30;
        EXPECT_EQ(setnormalize(s, c.value), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_FALSE(s.normloud) << c.value;  // a refused value changes nothing
            EXPECT_FALSE(s.normflag) << c.value;
            continue;
        }
        EXPECT_TRUE(s.normflag) << c.value;
        EXPECT_EQ(s.normloud, c.loud) << c.value;
        // normlufs is checked only for loudness values; for "peak" its value is not part of the
        // contract.
        if (c.loud) {
            EXPECT_FLOAT_EQ(s.normlufs, c.lufs) << c.value;
        }
    }
}
