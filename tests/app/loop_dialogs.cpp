// The Player and the Recorder on the real ALSA path, offscreen: the sound server goes away while they
// play or record. Each says which device was lost, stops, and the Recorder keeps the take so far.
// Skipped when no PulseAudio server can be started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/app.h"
#include "app/maindlg.h"
#include "app/playdlg.h"
#include "app/qtapp.h"
#include "app/recdlg.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "audio/wavmaker.h"
#include "work/player.h"
#include "work/recfix.h"
#include "support/msgrec.h"
#include "support/pulse.h"
#include "support/tmpdir.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
           "race:*invokeMethod*\n";
}

namespace {

class Lostserver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.up) GTEST_SKIP() << "no PulseAudio server: " << server.why;
        unsetenv("CANZIO_AUDIO");
        Capp& a = appin(dir.path());
        a.settings.workdir = dir.path();
        music = dir.file("music.wav");
        ASSERT_TRUE(writefile(music, mkwav(Cwavspec{}, noise(44100 * 20))));
        setcurwave(music);
    }
    void TearDown() override {
        Capp& a = theapp();
        a.song.reset();
        a.wave.reset();
        a.songpath.clear(), a.songname.clear(), a.wavepath.clear(), a.wavename.clear();
    }
    Cpulse server;
    Ctmpdir dir;
    std::string music;
};

TEST_F(Lostserver, PlayerSaysTheOutputWasLostAndStops) {
    Cplaydlg dlg;
    dlg.show();
    Cmsgrec boxes;
    dlg.radwave->click();
    dlg.btnplay->click();
    ASSERT_EQ(dlg.player().state, plplaying) << boxes.last();
    ASSERT_TRUE(qtwait([&] { return dlg.player().position > 1e6; }, 5000));
    server.stop();
    ASSERT_TRUE(qtwait([&] { return dlg.player().state != plplaying; }, 12000));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, "The sound output lost (System default)\nPlay-back stopped");
    EXPECT_FALSE(dlg.statetext().startsWith("Playing"));
    EXPECT_TRUE(dlg.btnplay->isEnabled());
}

TEST_F(Lostserver, RecorderKeepsTheTakeAndSaysWhere) {
    Cmaindlg win;
    Crecdlg dlg(&win);
    dlg.show();
    Cmsgrec boxes;
    dlg.start();
    ASSERT_EQ(dlg.rec().state, Crecorder::recording) << boxes.last();
    ASSERT_TRUE(qtwait([&] { return dlg.rec().recsecs() > 1.0; }, 5000));
    server.stop();
    ASSERT_TRUE(qtwait([&] { return dlg.rec().state == Crecorder::idle; }, 12000));
    ASSERT_FALSE(boxes.boxes.empty());
    const std::string take = dir.file("take1.wav");
    // Whichever the recorder notices first, the input or the output, is named.
    const std::string said = boxes.boxes.back().text;
    const bool named = said.rfind("Sound input lost (System default)\n", 0) == 0 ||
                       said.rfind("Sound output lost (System default)\n", 0) == 0;
    EXPECT_TRUE(named) << said;
    EXPECT_NE(said.find("\nThe take recorded so far is kept in\n" + take), std::string::npos) << said;
    EXPECT_TRUE(readtake(take).valid);
    EXPECT_TRUE(dlg.startbtn->isEnabled());
}

}  // namespace
