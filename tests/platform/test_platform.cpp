#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/fileio.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

TEST(Msgbox, ConsoleLineShowsBreaksAsColons) {
    plat::msgrequest r{"Cwavfil::openrd\nError while reading WAVE file", "Error!"};
    EXPECT_EQ(plat::flattenmsg(r), "Error!: Cwavfil::openrd: Error while reading WAVE file");
    // A line ending in a colon, and a sentence going on in the next line, read as one.
    EXPECT_EQ(plat::flattenmsg({"Not ready. Possible causes:\n1) In use\n2) None", "Busy"}),
              "Busy: Not ready. Possible causes: 1) In use: 2) None");
    EXPECT_EQ(plat::flattenmsg({"The file is corrupt\nor it has an invalid format", ""}),
              "The file is corrupt or it has an invalid format");
}

TEST(Msgbox, HandlerRecordsTextCaptionAndIcon) {
    Cmsgrec rec;
    plat::errorbox("Cmidfil::rdmidi\nx");
    plat::msgbox("Note", "Warning", plat::mbicon::warning);
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0].caption, "Error!");
    EXPECT_EQ(rec.boxes[0].icon, plat::mbicon::error);
    EXPECT_EQ(rec.boxes[1].icon, plat::mbicon::warning);
}

TEST(Inifile, ReadsWritesAndKeepsOtherLines) {
    Ctmpdir d;
    std::string f = d.file("Canzio.ini");
    EXPECT_EQ(plat::getprofile(f, "Files", "Sound Bank", "def"), "def");
    writefile(f, "; comment\n[Other]\nSound Bank=no\n[Files]\nWorking folder=/x\n");
    EXPECT_EQ(plat::getprofile(f, "files", "working folder"), "/x");
    EXPECT_EQ(plat::getprofile(f, "Files", "Sound Bank", "d"), "d");
    ASSERT_TRUE(plat::writeprofile(f, "Files", "Sound Bank", "/b/x.sf2"));
    ASSERT_TRUE(plat::writeprofile(f, "Files", "Working folder", "/y"));
    EXPECT_EQ(plat::getprofile(f, "Files", "Sound Bank"), "/b/x.sf2");
    EXPECT_EQ(plat::getprofile(f, "Files", "Working folder"), "/y");
    EXPECT_EQ(plat::getprofile(f, "Other", "Sound Bank"), "no");
    std::vector<unsigned char> all = readfile(f);
    EXPECT_EQ(std::string(all.begin(), all.begin() + 9), "; comment");
}

// A first run: the settings folder (~/.config/canzio) does not exist yet and is made; one that
// cannot be made (a file stands in its way) fails.
TEST(Inifile, WriteMakesAMissingFolder) {
    Ctmpdir d;
    const std::string f = d.file("config/canzio/Canzio.ini");
    ASSERT_TRUE(plat::writeprofile(f, "Songs", "k", "2,90"));
    EXPECT_EQ(plat::getprofile(f, "Songs", "k"), "2,90");
    writefile(d.file("plain"), "x");
    EXPECT_FALSE(plat::writeprofile(d.file("plain/canzio/x.ini"), "Files", "k", "v"));
}

TEST(Sysinfo, ProgramFolderAndPaths) {
    std::string p = plat::progdir();
    EXPECT_FALSE(p.empty());
    EXPECT_NE(p.back(), '/');
    EXPECT_TRUE(plat::direxists(p));
    EXPECT_GT(plat::totalmem(), 0u);
    EXPECT_GT(plat::calsecs(), 1700000000);
    EXPECT_EQ(plat::extension("/a.b/song"), "");
    EXPECT_EQ(plat::extension("/a/song.KAR"), ".KAR");
    EXPECT_TRUE(plat::hasext("/a/song.KAR", ".kar"));
    EXPECT_EQ(plat::basename("/a/b.wav"), "b.wav");
}

// A stopped run's file takes the output's name only when it is free, else the first free partial
// name beside it; no file is ever replaced.
TEST(Fileio, StoppedRunsKeepTheirFileBesideAnOlderOne) {
    struct {
        const char* target;
        const char* partial;
    } names[] = {
        {"/a/song.wav", "/a/song.partial.wav"}, {"/a.b/song", "/a.b/song.partial"},
        {"song.mp4", "song.partial.mp4"},       {"/a/.hidden", "/a/.hidden.partial"},
        {"/a/x.tar.gz", "/a/x.tar.partial.gz"},
    };
    for (const auto& n : names) EXPECT_EQ(plat::partialname(n.target), n.partial) << n.target;
    EXPECT_EQ(plat::partialname("/a/song.wav", 2), "/a/song.partial-2.wav");

    Ctmpdir dir;
    const std::string out = dir.file("o.wav");
    auto make = [&](const std::string& text) {
        std::string tmp;
        int fd = plat::opentemp(out, tmp);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        return tmp;
    };
    auto text = [](const std::string& path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(plat::commitpartial(make("first"), out), out);
    EXPECT_EQ(plat::commitpartial(make("second"), out), dir.file("o.partial.wav"));
    EXPECT_EQ(plat::commitpartial(make("third"), out), dir.file("o.partial-2.wav"));
    EXPECT_EQ(text(out), "first");
    EXPECT_EQ(text(dir.file("o.partial.wav")), "second");
    EXPECT_EQ(text(dir.file("o.partial-2.wav")), "third");
    const std::string tmp = make("lost");
    EXPECT_EQ(plat::commitpartial(tmp, dir.file("none/o.wav")), "");
    EXPECT_NE(::access(tmp.c_str(), F_OK), 0);  // removed, never left behind
}
