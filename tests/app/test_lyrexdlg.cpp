// File/Export lyrics…: the menu item, the dialog's melody choice and the files it writes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "app/app.h"
#include "app/lyrexdlg.h"
#include "app/maindlg.h"
#include "base/settings.h"
#include "export/exsupport.h"
#include "midi/midfil.h"
#include "qtapp.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

// The same suppression hook: leaks reported in libfontconfig.so are ignored.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The melody on channel 2; channel 1 strikes with every third syllable.
Cfixsong twochannels() {
    Cfixsong s;
    s.tags = {"@TTest Song", "@TThe Band"};
    s.lyrchans = {1};
    // Syllables sit at ticks 480 to 3840, each on a channel-2 note. Channel 1 strikes at k = 1, 4
    // and 7, so it matches 3 of 8 syllables, shown as 37 %.
    for (uint32_t k = 1; k <= 8; ++k) {
        // The slash on the fifth syllable starts the second lyric line.
        s.lyrics.push_back({k * 480, (k == 5 ? "/la" : "la")});
        s.notes.push_back({k * 480, 400, 1, 60 + int(k)});
        if (k % 3 == 1) s.notes.push_back({k * 480, 480, 0, 40});
    }
    return s;
}

class Lyrex : public ::testing::Test {
protected:
    // The settings' work folder is the temporary folder, where the song is also written.
    void SetUp() override {
        Capp& a = appin(dir.path());
        a.settings.workdir = dir.path();
        path = dir.file("song.kar");
        writefile(path, fixbytes(twochannels()));
    }
    Ctmpdir dir;
    std::string path;
};

TEST_F(Lyrex, MenuItemSitsAboveExitAndWantsASong) {
    Cmaindlg win;
    QMenu* file = win.menuBar()->findChildren<QMenu*>().front();
    QList<QAction*> acts = file->actions();
    // The item is expected directly above Exit, so Exit must not be the first action.
    int exit = acts.indexOf(win.action(Cmaindlg::cmdexit));
    ASSERT_GT(exit, 0);
    QAction* item = acts[exit - 1];
    EXPECT_EQ(item->text(), "Export &lyrics...");
    Cmsgrec rec;
    item->trigger();
    EXPECT_EQ(rec.last(), "Open a MIDI/Kar file with lyrics first");
}

TEST_F(Lyrex, DialogShowsTheMelodyAndWritesTheChosenFormat) {
    Cmidfil mf(path);
    ASSERT_TRUE(mf.rdmidi());
    Clyrexdlg dlg(mf);
    ASSERT_EQ(dlg.melbox->count(), 3);
    // The found melody is listed first. Index 1 is Channel 1, which channel() returns zero-based
    // as 0.
    EXPECT_EQ(dlg.melbox->itemText(0), "Found: Channel 2: 100 %");
    EXPECT_EQ(dlg.melbox->itemText(1), "Channel 1: 37 %");
    EXPECT_EQ(dlg.matchtext->text(), "channel 2, 100 % of the syllables");
    dlg.melbox->setCurrentIndex(1);
    EXPECT_EQ(dlg.channel(), 0);
    EXPECT_NE(dlg.matchtext->text().indexOf("freestyle"), -1);

    // UltraStar through the file dialog: the overridden channel's notes, the song's name offered.
    dlg.fmtbox->setCurrentIndex(5);
    // Index 5 of the format box is UltraStar.
    EXPECT_EQ(dlg.format(), xfmt::ultrastar);
    QString offered;
    std::string out = dir.file("out.txt");
    filedlghandler prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        // The dialog's start path is captured. The file name offered is built from the song's two
        // @T tags, the second before the first.
        offered = r.dir;
        return qs(out);
    });
    dlg.exportbtn->click();
    setfiledlghandler(prev);
    EXPECT_TRUE(offered.endsWith("/The Band - Test Song.txt")) << ss(offered);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    Cusfile f = parseus(readtext(out));
    EXPECT_EQ(f.error, "");
    std::string kinds;
    // With Channel 1 chosen, syllables 1, 4 and 7 fall on its notes (":") and the rest are
    // freestyle ("F"). "-" is the line break before syllable 5 and "E" the end, giving
    // ":FF:-FF:FE".
    for (const Cusline& u : f.body) kinds += u.type;
    EXPECT_EQ(kinds, ":FF:-FF:FE");

    // A failed write is a box, not a file.
    Cmsgrec rec;
    // The folder does not exist, so the write fails and the message names the path.
    EXPECT_FALSE(dlg.exportto(dir.file("missing/x.lrc")));
    EXPECT_NE(rec.last().find("missing/x.lrc"), std::string::npos);
}

}  // namespace
