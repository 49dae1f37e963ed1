// Tools/Lyrics editor: a karaoke file saved unedited comes back byte for byte; a syllable dragged to
// another note, split, joined or starting a line is saved where it was put, and undo takes it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>

#include "app/app.h"
#include "app/lyreditdlg.h"
#include "app/maindlg.h"
#include "export/exsupport.h"
#include "midi/midfil.h"
#include "qtapp.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Eight syllables on eight notes of channel 2 in the lyrics' track, two lines; a bass on channel 1.
Cfixsong song() {
    Cfixsong s;
    s.tags = {"@TEditor Song", "@TThe Band"};
    s.lyrchans = {1};
    const char* t[] = {"\\Twin", "kle ", "lit", "tle ", "/star ", "how ", "I ", "won"};
    for (uint32_t k = 0; k < 8; ++k) {
        s.lyrics.push_back({480 + k * 480, t[k]});
        s.notes.push_back({480 + k * 480, 400, 1, 60 + int(k)});
        s.notes.push_back({480 + k * 480 + 240, 200, 1, 70 + int(k)});
        s.notes.push_back({480 + k * 480, 480, 0, 36});
    }
    return s;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Lyredit : public ::testing::Test {
protected:
    void SetUp() override {
        Capp& a = appin(dir.path());
        a.settings.workdir = dir.path();
        path = dir.file("song.kar");
        writefile(path, fixbytes(song()));
    }
    Cxlyrics reread(const std::string& p) {
        Cmidfil mf(p);
        EXPECT_TRUE(mf.rdmidi());
        return readlyrics(mf);
    }
    Ctmpdir dir;
    std::string path;
};

TEST_F(Lyredit, UneditedSongRoundTripsByteForByte) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    EXPECT_EQ(dlg.linelist->count(), 2);
    EXPECT_EQ(dlg.linelist->item(0)->text(), "Twinkle little");
    EXPECT_EQ(dlg.edit.melody().chan, 1);
    ASSERT_TRUE(dlg.saveto(dir.file("same.kar")));
    EXPECT_EQ(slurp(dir.file("same.kar")), slurp(path));
    // The README's picture: a real song in the editor.
    if (const char* shots = std::getenv("CANZIO_SHOTDIR")) {
        Clyreditdlg shot;
        ASSERT_TRUE(shot.load(datafile("pedrolcl__dmidiplayer/examples__twinkle.kar")));
        shot.show();
        shot.linelist->setCurrentRow(1);
        shot.select(9);
        qtwait([] { return false; }, 300);
        shot.grab().save(QString::fromUtf8(shots) + "/lyrics-editor.png");
    }
}

TEST_F(Lyredit, EditsAreSavedAndUndone) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    // "lit" dragged from its note onto the off-beat note before it.
    const auto& notes = dlg.edit.notes();
    size_t target = notes.size();
    for (size_t j = 0; j < notes.size(); ++j)
        if (notes[j].tick == 480 + 480 + 240) target = j;
    ASSERT_LT(target, notes.size());
    dlg.show();
    const int y = 50;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(dlg.roll->xof(dlg.edit.syls()[2].t), y), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.roll, &press);
    EXPECT_EQ(dlg.selected, 2);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(dlg.roll->xof(notes[target].on), y), QPointF(), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.roll, &release);
    EXPECT_EQ(dlg.edit.syls()[2].tick, 480u + 480 + 240);
    // "how" starts a line, "won" is split in two.
    dlg.select(5);
    dlg.breakbtn->click();
    dlg.select(7);
    dlg.splitbtn->click();
    ASSERT_EQ(dlg.edit.syls().size(), 9u);
    EXPECT_EQ(dlg.linelist->count(), 3);
    ASSERT_TRUE(dlg.saveto(dir.file("edited.kar")));
    Cxlyrics l = reread(dir.file("edited.kar"));
    ASSERT_EQ(l.lines.size(), 3u);
    EXPECT_EQ(l.lines[0].sylls[2].tick, 480u + 480 + 240);
    EXPECT_EQ(l.lines[2].text(), "how I won");
    EXPECT_EQ(l.lines[2].sylls.size(), 4u);
    EXPECT_EQ(l.title, "Editor Song");
    // The music is the song's own: the same notes, channel by channel.
    Cmidfil a(path), b(dir.file("edited.kar"));
    ASSERT_TRUE(a.rdmidi() && b.rdmidi());
    for (int c : {0, 1}) {
        auto na = channotes(a, c), nb = channotes(b, c);
        ASSERT_EQ(na.size(), nb.size());
        for (size_t k = 0; k < na.size(); ++k) EXPECT_EQ(na[k].key, nb[k].key);
    }
    // Undone three times, the song saves as it came.
    for (int k = 0; k < 3; ++k) dlg.undobtn->click();
    EXPECT_FALSE(dlg.edit.edited());
    ASSERT_TRUE(dlg.saveto(dir.file("undone.kar")));
    EXPECT_EQ(slurp(dir.file("undone.kar")), slurp(path));
    // A drag outside the syllable's neighbours is refused.
    EXPECT_FALSE(dlg.edit.move(0, notes.size() - 1));
}

TEST_F(Lyredit, PlaysFromTheSelectionAndTapsTheNextSyllable) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    dlg.show();
    dlg.select(1);  // "kle" at 2 s: play from 1 s
    ASSERT_TRUE(dlg.play());
    ASSERT_TRUE(qtwait([&] { return dlg.player.heard() >= 3.45e6; }, 10000));
    // "lit" (3 s) goes onto the note sung now: the off-beat note at 3.5 s, or the next one with
    // the time the test took.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(dlg.roll, &space);
    const uint32_t tick = dlg.edit.syls()[2].tick;
    EXPECT_TRUE(tick == 480 * 3 + 240 || tick == 480 * 4) << tick;
    EXPECT_EQ(dlg.selected, 2);
    EXPECT_GE(dlg.lit, 1);
    dlg.stop();
    EXPECT_EQ(dlg.lit, -1);
}

TEST_F(Lyredit, ToolsMenuItemWantsASong) {
    Cmaindlg win;
    QAction* item = nullptr;
    for (QMenu* m : win.menuBar()->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->text() == "&Lyrics editor...") item = a;
    ASSERT_TRUE(item);
    Cmsgrec rec;
    item->trigger();
    EXPECT_EQ(rec.last(), "Open a MIDI/Kar file first");
}

}  // namespace
