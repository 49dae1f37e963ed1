// Tools/Lyrics editor: a karaoke file saved unedited comes back byte for byte; a syllable dragged to
// another note, split at the cursor, joined, or a line break dragged is saved where it was put, and
// undo takes it back; the song plays from any point with the syllable sung lit, and tap mode puts
// each syllable on the note heard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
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
    EXPECT_EQ(readtext(dir.file("same.kar")), readtext(path));
    // The README's picture: a real song in the editor, playing, the line sung lit.
    if (const char* shots = std::getenv("CANZIO_SHOTDIR")) {
        Clyreditdlg shot;
        ASSERT_TRUE(shot.load(datafile("pedrolcl__dmidiplayer/examples__twinkle.kar")));
        shot.show();
        shot.linelist->setCurrentRow(1);
        shot.select(9);
        ASSERT_TRUE(shot.play());
        qtwait([&] { return shot.lit >= 11; }, 10000);
        shot.grab().save(QString::fromUtf8(shots) + "/lyrics-editor.png");
        shot.stop();
    }
}

// A press, a move and a release of the left button on the piano roll.
void drag(Croll* roll, QPoint from, QPoint to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, roll->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(roll, &press);
    QMouseEvent move(QEvent::MouseMove, to, roll->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(roll, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, roll->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(roll, &release);
}

TEST_F(Lyredit, EditsThroughTheWindowAreSavedAndUndone) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    dlg.show();
    const auto& s = dlg.edit.syls();
    const auto x = [&](double us) { return dlg.roll->xof(us); };
    // "lit" dragged from its note onto the off-beat note before it.
    drag(dlg.roll, QPoint(x(s[2].t), 60), QPoint(x(2.5e6), 60));
    EXPECT_EQ(dlg.selected, 2);
    EXPECT_EQ(s[2].tick, 480u + 480 + 240);
    // The break before "star" dragged by its handle to "how".
    const int band = dlg.roll->handletop() + Croll::handleh / 2;
    drag(dlg.roll, QPoint(x(s[4].t) + 3, band), QPoint(x(s[5].t) - 10, band));
    ASSERT_EQ(dlg.linelist->count(), 2);
    EXPECT_EQ(dlg.linelist->item(0)->text(), "Twinkle little star");
    // "won" split where the cursor stands in its text: "w" and "on".
    dlg.select(7);
    EXPECT_EQ(dlg.sylbox->text(), "won");
    dlg.sylbox->setCursorPosition(1);
    dlg.splitbtn->click();
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[8].text, "on");
    // "how" and "I " joined.
    dlg.select(5);
    dlg.joinbtn->click();
    EXPECT_EQ(s[5].text, "how I ");
    EXPECT_TRUE(dlg.unsaved());

    std::string asked;
    auto prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        asked = ss(r.dir);
        return QString::fromStdString(dir.file("edited.kar"));
    });
    dlg.savebtn->click();
    setfiledlghandler(prev);
    EXPECT_EQ(asked, dir.file("song.kar"));
    EXPECT_FALSE(dlg.unsaved());
    Cxlyrics l = reread(dir.file("edited.kar"));
    ASSERT_EQ(l.lines.size(), 2u);
    EXPECT_EQ(l.lines[0].sylls[2].tick, 480u + 480 + 240);
    EXPECT_EQ(l.lines[1].text(), "how I won");
    EXPECT_EQ(l.lines[1].sylls.size(), 3u);
    EXPECT_EQ(l.title, "Editor Song");
    // The music is the song's own: the same notes, channel by channel.
    Cmidfil a(path), b(dir.file("edited.kar"));
    ASSERT_TRUE(a.rdmidi() && b.rdmidi());
    for (int c : {0, 1}) {
        auto na = channotes(a, c), nb = channotes(b, c);
        ASSERT_EQ(na.size(), nb.size());
        for (size_t k = 0; k < na.size(); ++k) EXPECT_EQ(na[k].key, nb[k].key);
    }
    // Every step undone, the song saves as it came; redone, as it was saved.
    int steps = 0;
    while (dlg.undobtn->isEnabled()) {
        dlg.undobtn->click();
        ++steps;
    }
    EXPECT_EQ(steps, 4);
    ASSERT_TRUE(dlg.saveto(dir.file("undone.kar")));
    EXPECT_EQ(readtext(dir.file("undone.kar")), readtext(path));
    while (dlg.redobtn->isEnabled()) dlg.redobtn->click();
    ASSERT_TRUE(dlg.saveto(dir.file("redone.kar")));
    EXPECT_EQ(readtext(dir.file("redone.kar")), readtext(dir.file("edited.kar")));
    // A drag past the syllable's neighbours is refused, and says why.
    drag(dlg.roll, QPoint(x(s[0].t), 60), QPoint(x(8e6), 60));
    EXPECT_EQ(s[0].tick, 480u);
    EXPECT_FALSE(dlg.status->text().isEmpty());
}

TEST_F(Lyredit, PlaysFromAnyPointWithTheSyllableSungLit) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    dlg.show();
    // A click on the ruler at 5.2 s: play starts there, with "star" (5 s) lit.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(dlg.roll->xof(5.2e6), 8), QPointF(), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(dlg.roll, &press);
    EXPECT_NEAR(dlg.cueat, 5.2e6, 1e4);
    ASSERT_TRUE(dlg.play());
    ASSERT_TRUE(qtwait([&] { return dlg.lit >= 0; }, 10000));
    EXPECT_GE(dlg.player.heard(), 5.1e6);
    EXPECT_EQ(dlg.lit, 4);
    ASSERT_TRUE(qtwait([&] { return dlg.lit == 5; }, 10000));
    dlg.stop();
    EXPECT_EQ(dlg.lit, -1);
    EXPECT_NEAR(dlg.cueat, 5.2e6, 1e4);
    EXPECT_FALSE(dlg.edit.canundo());
}

TEST_F(Lyredit, TapModePutsEachSyllableOnTheNoteHeard) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    dlg.show();
    dlg.select(2);  // "lit" at 3 s: play from 2 s
    dlg.tapbtn->click();
    ASSERT_TRUE(dlg.playing());
    // The space bar taps wherever the focus is, a button's included.
    dlg.playbtn->setFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    ASSERT_TRUE(qtwait([&] { return dlg.player.heard() >= 3.45e6; }, 10000));
    QApplication::sendEvent(dlg.playbtn, &space);
    // "lit" goes onto the note sung then: the off-beat note at 3.5 s, or the next one with the
    // time the test took.
    uint32_t tick = dlg.edit.syls()[2].tick;
    EXPECT_TRUE(tick == 480 * 3 + 240 || tick == 480 * 4) << tick;
    EXPECT_EQ(dlg.selected, 2);
    EXPECT_TRUE(dlg.playing());
    // "tle" tapped at 4.95 s: onto "star"'s note at 5 s, and "star" goes on to the note after it.
    ASSERT_TRUE(qtwait([&] { return dlg.player.heard() >= 4.95e6; }, 10000));
    QApplication::sendEvent(dlg.linelist, &space);
    tick = dlg.edit.syls()[3].tick;
    EXPECT_TRUE(tick == 480 * 5 || tick == 480 * 5 + 240) << tick;
    EXPECT_GT(dlg.edit.syls()[4].tick, tick);
    EXPECT_EQ(dlg.selected, 3);
    EXPECT_EQ(dlg.nexttap, 4);
    dlg.stop();
    // Each tap is one step.
    dlg.undobtn->click();
    dlg.undobtn->click();
    EXPECT_FALSE(dlg.edit.edited());
    ASSERT_TRUE(dlg.saveto(dir.file("same.kar")));
    EXPECT_EQ(readtext(dir.file("same.kar")), readtext(path));
}

TEST_F(Lyredit, ClosingAsksBeforeChangesAreLost) {
    Clyreditdlg dlg;
    ASSERT_TRUE(dlg.load(path));
    dlg.show();
    dlg.select(3);
    dlg.breakbtn->click();
    {
        Cmsgrec cancel(plat::mbresult::cancel);
        dlg.reject();
        ASSERT_EQ(cancel.boxes.size(), 1u);
        EXPECT_EQ(cancel.boxes[0].buttons, plat::mbbuttons::yesnocancel);
        EXPECT_TRUE(dlg.isVisible());
    }
    {
        Cmsgrec no(plat::mbresult::no);
        dlg.reject();
        EXPECT_FALSE(dlg.isVisible());
    }
    // Unchanged, it closes without a word.
    Clyreditdlg other;
    ASSERT_TRUE(other.load(path));
    other.show();
    Cmsgrec rec;
    other.reject();
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_FALSE(other.isVisible());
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
