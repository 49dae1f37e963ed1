// The Sing view: the notes of the current line on the staff with the singer's pitch over them, and
// in the Recorder the take's score when it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "app/app.h"
#include "app/maindlg.h"
#include "app/playdlg.h"
#include "app/qtapp.h"
#include "app/recdlg.h"
#include "app/singcoach.h"
#include "app/singview.h"
#include "audio/wavmaker.h"
#include "platform/pcm.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Two lines of three notes, a second each, from 1 s; beats of 0.1 s.
Csheet twolines() {
    Csheet sh;
    sh.beat = 100000;
    sh.gap = 0;
    const int keys[6] = {60, 62, 64, 65, 67, 69};
    for (size_t i = 0; i < 6; ++i) {
        Csnote n;
        n.beat = 10 + 10 * int64_t(i) + (i >= 3 ? 10 : 0);
        n.beats = 9;
        n.start = sh.time(n.beat);
        n.end = sh.time(n.beat + n.beats);
        n.key = keys[i];
        n.line = i / 3;
        n.text = "la" + std::to_string(i);
        if (i % 3 == 0) {
            Csline l;
            l.first = i;
            l.start = n.start;
            l.text = "la la la";
            sh.lines.push_back(l);
        }
        Csline& l = sh.lines.back();
        ++l.count;
        l.end = n.end;
        l.beats += n.beats;
        sh.beats += n.beats;
        sh.notes.push_back(n);
    }
    return sh;
}

TEST(Singview, DrawsTheNotesOfTheCurrentLineAndThePitchOnThem) {
    qapp();
    Csingwnd w(nullptr, true);
    w.show();
    Csheet sh = twolines();
    // The singer on the first note, two semitones flat on the second.
    Cpitchtrack tr;
    for (size_t k = 0; Cpitchtrack::time(k) < 2.9e6; ++k) {
        const double t = Cpitchtrack::time(k);
        Cpitch f;
        f.conf = 1;
        if (t >= 1e6 && t < 1.9e6) f.key = 60.1f;
        if (t >= 2e6 && t < 2.9e6) f.key = 60.2f;
        tr.fr.push_back(f);
    }
    w.view->setsheet(&sh);
    w.view->setpitch(&tr, 0, level::medium);
    w.view->setnow(2.9e6);
    QImage img = w.view->grab().toImage();
    ASSERT_FALSE(img.isNull());
    size_t line0 = 0;
    for (const auto& [i, r] : w.view->drawn()) {
        line0 += sh.notes[i].line == 0;
        // A bar's edge is its colour; the pitch line crosses some of the middles.
        const QPoint edge(int(r.left() + 2), int(r.top() + 1));
        EXPECT_EQ(img.pixelColor(edge), Csingview::barcolour) << "note " << i;
    }
    EXPECT_EQ(line0, 3u);
    // On the first note the line has the colour of a hit, on the second of a miss.
    auto has = [&](const QRectF& r, const QColor& c) {
        for (int x = int(r.left()); x < int(r.right()); ++x)
            for (int y = 0; y < img.height(); ++y)
                if (img.pixelColor(x, y) == c) return true;
        return false;
    };
    EXPECT_TRUE(has(w.view->drawn()[0].second, Csingview::oncolour));
    EXPECT_FALSE(has(w.view->drawn()[0].second, Csingview::offcolour));
    EXPECT_TRUE(has(w.view->drawn()[1].second, Csingview::offcolour));
}

TEST(Singview, NothingToSingSaysSo) {
    qapp();
    Csingview v;
    v.resize(600, 240);
    QImage img = v.grab().toImage();
    EXPECT_TRUE(v.drawn().empty());
}

TEST(Singview, ThePlayerShowsTheStaffToPractise) {
    qapp();
    Ctmpdir dir;
    Capp& a = appin(dir.path());
    {
        Cmaindlg win;
        win.openpath(std::string(CANZIO_SRCDIR) + "/res/demo/demo.kar");
        Cplaydlg dlg(&win);
        dlg.show();
        dlg.btnsing->click();
        ASSERT_NE(dlg.singing(), nullptr);
        EXPECT_TRUE(dlg.singing()->problem().empty()) << dlg.singing()->problem();
        EXPECT_TRUE(dlg.singing()->window()->isVisible());
        EXPECT_TRUE(dlg.singing()->window()->status->text().startsWith("channel 1")) << dlg.singing()->window()->status->text().toStdString();
        EXPECT_FALSE(dlg.singing()->window()->difficulty->isVisible());
        EXPECT_EQ(dlg.singing()->score(), nullptr);
        EXPECT_FALSE(dlg.singing()->window()->frameGeometry().intersects(dlg.frameGeometry()));
        // The staff follows the key and tempo chosen.
        const Csnote first = dlg.singing()->sheet().notes.front();
        dlg.keybox->setValue(2);
        dlg.tempobox->setValue(80);
        ASSERT_TRUE(qtwait([&] { return dlg.singing()->sheet().notes.front().key == first.key + 2; }, 2000));
        EXPECT_NEAR(dlg.singing()->sheet().notes.front().start, first.start / 0.8, 1);
        // The guide melody can be changed while the song plays, and the song goes on.
        dlg.btnplay->click();
        ASSERT_TRUE(qtwait([&] { return dlg.player().state == plplaying; }, 3000));
        EXPECT_TRUE(dlg.guidebox->isEnabled());
        dlg.guidebox->setCurrentIndex(2);
        EXPECT_EQ(dlg.player().guide, 2);
        EXPECT_EQ(dlg.player().state, plplaying);
        dlg.btnstop->click();
        dlg.btnreset->click();
    }
    a.songpath.clear(), a.songname.clear();
}

// A karaoke song of four syllables on A (440 Hz), half a second each from 0.5 s, and a singer
// holding A all through.
TEST(Singview, TheRecorderScoresTheTakeAndKeepsTheScoreBesideIt) {
    qapp();
    Ctmpdir dir;
    const std::string kar = dir.file("A.kar"), input = dir.file("voice.wav");
    Cmidiwriter mw(96, 1);
    mw.track();
    const char* syl[4] = {"la", "la", "la", "la"};
    mw.noteon(96, 0, 69, 100);
    mw.lyric(0, syl[0]);
    for (int i = 1; i < 4; ++i) {
        mw.noteoff(96, 0, 69);
        mw.noteon(0, 0, 69, 100);
        mw.lyric(0, syl[i]);
    }
    mw.noteoff(96, 0, 69);
    mw.endtrack();
    ASSERT_TRUE(mw.save(kar));
    std::vector<int16_t> v;
    for (int i = 0; i < 44100 * 6; ++i) {
        const int16_t s = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        v.push_back(s);
        v.push_back(s);
    }
    ASSERT_TRUE(writefile(input, mkwav({}, v)));
    setenv("CANZIO_AUDIO", "null", 1);
    setenv("CANZIO_AUDIO_IN", input.c_str(), 1);
    {
        Capp& a = appin(dir.path());
        a.settings.workdir = dir.path();
        Cmaindlg win;
        win.openpath(kar);
        Crecdlg dlg(&win);
        dlg.show();
        dlg.lyrbtn[0]->click();
        ASSERT_TRUE(dlg.singbtn->isEnabled());
        dlg.singbtn->click();
        ASSERT_NE(dlg.singing(), nullptr);
        EXPECT_TRUE(dlg.singing()->problem().empty()) << dlg.singing()->problem();
        dlg.start();
        ASSERT_TRUE(qtwait([&] { return dlg.rec().state == Crecorder::idle; }, 8000));
        ASSERT_NE(dlg.singing()->score(), nullptr);
        EXPECT_GE(dlg.singing()->score()->total(), 9000);
        const std::vector<unsigned char> json = readfile(dir.file("take1.score.json"));
        EXPECT_NE(std::string(json.begin(), json.end()).find("\"score\": "), std::string::npos);
        EXPECT_TRUE(dlg.singing()->window()->status->text().startsWith("Score "));
        EXPECT_TRUE(dlg.singing()->window()->table->toPlainText().contains("perfect"));
        // Beside the Recorder, never over its buttons, also grown by the score's table.
        EXPECT_FALSE(dlg.singing()->window()->frameGeometry().intersects(dlg.frameGeometry()));

        // Sung in another key and tempo, a little sharp: scored against the song as played, and
        // again when the difficulty changes.
        std::vector<int16_t> up;
        for (int i = 0; i < 44100 * 6; ++i) {
            const int16_t s = int16_t(8000 * std::sin(2 * M_PI * 440 * std::pow(2.0, 2.7 / 12) * i / 44100.0));
            up.push_back(s);
            up.push_back(s);
        }
        ASSERT_TRUE(writefile(input, mkwav({}, up)));
        dlg.keybox->setValue(2);
        dlg.tempobox->setValue(90);
        dlg.start();
        ASSERT_TRUE(qtwait([&] { return dlg.rec().state == Crecorder::idle; }, 8000));
        ASSERT_NE(dlg.singing()->score(), nullptr);
        EXPECT_EQ(dlg.singing()->sheet().notes.front().key, 71);
        EXPECT_GE(dlg.singing()->score()->total(), 9000);
        dlg.singing()->window()->difficulty->setCurrentIndex(2);
        EXPECT_EQ(dlg.singing()->score()->lev, level::hard);
        EXPECT_LE(dlg.singing()->score()->total(), 1000);
        EXPECT_TRUE(dlg.singing()->window()->status->text().contains("(hard)"));
        const std::vector<unsigned char> hard = readfile(dir.file("take2.score.json"));
        EXPECT_NE(std::string(hard.begin(), hard.end()).find("\"difficulty\": \"hard\""), std::string::npos);
        EXPECT_FALSE(dlg.singing()->window()->frameGeometry().intersects(dlg.frameGeometry()));
        // No box on a take that kept time, and no status line.
        EXPECT_FALSE(dlg.status->isVisible());
        a.songpath.clear(), a.songname.clear();
    }
    unsetenv("CANZIO_AUDIO_IN");
}

}  // namespace
