/*
 * Drives the recorder dialog over a main window and null audio devices, checking its controls,
 * take files and messages through whole recordings. The fixture sets the audio environment, writes
 * a 12-second input wave and points the program folder and working folder at a fresh temporary
 * folder, so every take lands there. Each test opens the dialog with open(), acts on it, and polls
 * the recorder's state with waitfor() until the null devices have moved on. TearDown clears the
 * song and wave held by the shared application so the next test starts with neither.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest/QTest>

#include "app/app.h"
#include "app/lyrwnd.h"
#include "app/maindlg.h"
#include "app/qtapp.h"
#include "app/recdlg.h"
#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "midi/midfil.h"
#include "platform/pcm.h"
#include "platform/sysinfo.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "work/calib.h"
#include "work/recfix.h"

// Leaks reported from inside libfontconfig are suppressed for LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Qt is not built for ThreadSanitizer: its own locks (the event queue, the painting threads) are
// invisible to it, so the memory Qt hands from one thread to another, a queued call included, would be
// reported as raced.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
           "race:*invokeMethod*\n";
}

namespace {

// Builds a one-track karaoke song whose note carries the lyric syllables "Hel" and "lo"; ticks
// sets where the note-off falls.
bool writesong(const std::string& path, uint32_t ticks = 96) {
    Cmidiwriter w(96, 1);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.lyric(10, "Hel");
    w.lyric(10, "lo");
    // ticks is unsigned, so a value under 20 would wrap around; with 48 the note-off is written at
    // 28.
    w.noteoff(ticks - 20, 0, 60);
    w.endtrack();
    return w.save(path);
}

// A main window over a fresh program folder whose working folder takes the take; the null devices
// with a wave input whose frames say where they stand.
class Recdlg : public ::testing::Test {
protected:
    void SetUp() override {
        qapp();
        // The null backend is chosen before the application and main window exist, so their
        // devices are built from it.
        setenv("CANZIO_AUDIO", "null", 1);
        input = dir.file("input.wav");
        // 44100 * 12 frames is 12 seconds at 44100 Hz, which is longer than any take the tests
        // wait for.
        ASSERT_TRUE(writeidx(input, 44100 * 12));
        setenv("CANZIO_AUDIO_IN", input.c_str(), 1);
        // Speed 10 makes the null devices run ahead of the clock; the test that measures wall time
        // sets it back to 1.
        plat::setnullspeed(10);
        Capp& a = appin(dir.path());
        // Takes are numbered and stored in the working folder, which is why the tests expect
        // take1.wav inside dir.
        a.settings.workdir = dir.path();
        win = std::make_unique<Cmaindlg>();
    }
    void TearDown() override {
        // The dialog is released before the window it was opened over.
        dlg.reset();
        win.reset();
        Capp& a = theapp();
        // theapp() outlives each test, so the song and wave opened by one test would otherwise be
        // current in the next.
        a.songpath.clear(), a.songname.clear(), a.wavepath.clear(), a.wavename.clear();
        plat::setnullspeed(1);
        unsetenv("CANZIO_AUDIO_IN");
    }
    void open() {
        dlg = std::make_unique<Crecdlg>(win.get());
        dlg->show();
    }
    bool waitfor(const std::function<bool()>& done, int ms) { return qtwait(done, ms); }
    bool idle() { return dlg->rec().state == Crecorder::idle; }
    Ctmpdir dir;
    std::string input;
    std::unique_ptr<Cmaindlg> win;
    std::unique_ptr<Crecdlg> dlg;
};

// When both a song and a WAVE file are open, the song is chosen; index 1 of kindbtn is the song, 2
// the WAVE file and 0 nothing.
TEST_F(Recdlg, BothFilesCurrentOpensWithTheSong) {
    std::string kar = dir.file("Song.KAR"), wav = dir.file("music.wav");
    ASSERT_TRUE(writesong(kar));
    ASSERT_TRUE(writetone(wav, 44100));
    win->openpath(kar);
    win->openpath(wav);
    open();
    EXPECT_EQ(dlg->windowTitle(), "Canzio - Recorder");
    EXPECT_EQ(dlg->rec().kind, Crecorder::song);
    EXPECT_TRUE(dlg->kindbtn[1]->isChecked());
    EXPECT_TRUE(dlg->kindbtn[2]->isEnabled());
    EXPECT_EQ(dlg->pbname->text(), "Song.KAR");
    EXPECT_EQ(dlg->outname->text(), "take1.wav");
    EXPECT_EQ(dlg->rec().takepath(), dir.file("take1.wav"));
    // total is 1e6, and the timer below reads 00:01 at the end.
    EXPECT_DOUBLE_EQ(dlg->rec().total, 1e6);
    // A karaoke song: lyrics in a window, and the radios stay enabled with the WAVE file as play-back.
    EXPECT_TRUE(dlg->lyrbtn[1]->isChecked());
    dlg->kindbtn[2]->click();
    EXPECT_EQ(dlg->rec().kind, Crecorder::wave);
    EXPECT_EQ(dlg->pbname->text(), "music.wav");
    EXPECT_TRUE(dlg->lyrbtn[0]->isEnabled());
    EXPECT_FALSE(dlg->playbtn->isEnabled());  // no take yet

    // Recording locks every control that could change the take, leaving only Stop.
    dlg->start();
    EXPECT_EQ(dlg->rec().state, Crecorder::recording);
    ASSERT_NE(dlg->lyrics(), nullptr);
    for (QWidget* w : {static_cast<QWidget*>(dlg->startbtn), static_cast<QWidget*>(dlg->playbtn),
                       static_cast<QWidget*>(dlg->pbbrowse), static_cast<QWidget*>(dlg->outbrowse),
                       static_cast<QWidget*>(dlg->kindbtn[0]), static_cast<QWidget*>(dlg->lyrbtn[1])})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(dlg->stopbtn->isEnabled());
    EXPECT_FALSE(dlg->acceptDrops());
    // The WAVE file ends the recording, and the lyrics window goes with it.
    ASSERT_TRUE(waitfor([&] { return idle(); }, 3000));
    EXPECT_EQ(dlg->lyrics(), nullptr);
    EXPECT_TRUE(dlg->startbtn->isEnabled());
    EXPECT_TRUE(dlg->playbtn->isEnabled());
    // music.wav holds 44100 frames, one second, so the timer ends at 00:01 of 00:01 and the bar is
    // full at 10000.
    EXPECT_EQ(dlg->timetext->text(), "00:01 / 00:01");
    EXPECT_EQ(dlg->bar->value(), 10000);
}

TEST_F(Recdlg, NothingPlayingShowsTheRecordedTime) {
    // With no files open, only the "nothing" kind is offered and the lyrics choice is disabled.
    open();
    EXPECT_TRUE(dlg->kindbtn[0]->isChecked());
    EXPECT_FALSE(dlg->kindbtn[1]->isEnabled());
    EXPECT_FALSE(dlg->lyrbtn[0]->isEnabled());
    dlg->startbtn->click();
    ASSERT_TRUE(waitfor([&] { return dlg->rec().recsecs() >= 5; }, 3000));
    // With nothing playing there is no total, so the recorded time is padded on the left with
    // spaces where the total would be.
    EXPECT_EQ(dlg->timetext->text(), "       00:05");
    dlg->stopbtn->click();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(dlg->playbtn->isEnabled());
    EXPECT_TRUE(dlg->acceptDrops());
}

TEST_F(Recdlg, CloseHandsTheTakeToTheMainWindowEscDoesNot) {
    // Esc runs first, so its take is take1.wav and the Close run, finding that file, writes
    // take2.wav.
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Esc");
        open();
        dlg->start();
        ASSERT_TRUE(waitfor([&] { return dlg->rec().recsecs() >= 1; }, 3000));
        if (close)
            dlg->closebtn->click();
        else
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        EXPECT_FALSE(dlg->isVisible());
        // The take of Esc stays on disk: the next one takes the next number.
        const std::string name = close ? "take2.wav" : "take1.wav";
        Ctakeinfo t = readtake(dir.file(name));
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(t.first, 0);
        EXPECT_GT(t.frames, 44100u);
        if (close) {
            ASSERT_TRUE(theapp().wave);
            EXPECT_EQ(theapp().wavepath, dir.file(name));
            EXPECT_EQ(win->wavelabel(), qs(name));
        } else {
            EXPECT_FALSE(theapp().wave);
            EXPECT_EQ(win->wavelabel(), "(None)");
        }
        // A new dialog is opened on the next pass.
        dlg.reset();
    }
}

TEST_F(Recdlg, OutputMustBeAWaveFile) {
    open();
    std::string pick = dir.file("song.mp3");
    // The file dialog is replaced by a handler that checks the request and returns pick; the
    // previous handler is restored afterwards.
    auto prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        EXPECT_EQ(r.kind, Cfilereq::save);
        EXPECT_EQ(r.defext, "wav");
        EXPECT_EQ(r.dir, qs(dir.path()));
        return qs(pick);
    });
    {
        Cmsgrec boxes;
        dlg->outbrowse->click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "Invalid file type");
        EXPECT_EQ(boxes.boxes[0].text, "You must select a WAVE file\nPlease choose another file and try again");
        // A rejected pick leaves the output name as it was.
        EXPECT_EQ(dlg->outname->text(), "take1.wav");
    }
    // An upper-case .WAV extension is accepted.
    pick = dir.file("Mine.WAV");
    dlg->outbrowse->click();
    setfiledlghandler(prev);
    EXPECT_EQ(dlg->outname->text(), "Mine.WAV");
    EXPECT_EQ(dlg->rec().takepath(), pick);
}

TEST_F(Recdlg, TakeThatCannotBeWrittenShowsWaveFileError) {
    open();
    Cmsgrec boxes;
    {
        // A 10-byte limit cannot hold even the 44-byte WAVE header, so Start fails at once and the
        // recorder stays idle.
        Cfilelimit full(10);
        dlg->start();
    }
    EXPECT_TRUE(boxes.has(recmsg::wrerr));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(dlg->startbtn->isEnabled());
    boxes.boxes.clear();
    {
        // The limit leaves room for the header and one second of frames at four bytes each, plus
        // 1000 bytes, so the write fails part-way through the 12-second input.
        Cfilelimit full(44 + 44100 * 4 + 1000);
        dlg->start();
        ASSERT_TRUE(waitfor([&] { return idle(); }, 3000));
    }
    // The box says where what was recorded is.
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, std::string(recmsg::wrerr) + "\n\nWhat was recorded is kept in\n" + dir.file("take1.wav"));
    EXPECT_TRUE(dlg->rec().failed());
    EXPECT_TRUE(dlg->startbtn->isEnabled());
    // What was written before the failure is still a readable take.
    EXPECT_TRUE(readtake(dir.file("take1.wav")).valid);
}

// Each Start of the default take takes the next free number; an older take is never replaced.
TEST_F(Recdlg, StartNumbersTheTakes) {
    // A file already named take1.wav makes numbering begin at 2.
    ASSERT_TRUE(writefile(dir.file("take1.wav"), std::string("older")));
    open();
    for (const char* name : {"take2.wav", "take3.wav"}) {
        dlg->start();
        EXPECT_EQ(dlg->outname->text(), name);
        ASSERT_TRUE(waitfor([&] { return dlg->rec().recsecs() >= 0.5; }, 3000));
        dlg->stop();
        EXPECT_TRUE(readtake(dir.file(name)).valid);
    }
    std::vector<unsigned char> b = readfile(dir.file("take1.wav"));
    // The older file's bytes are unchanged.
    EXPECT_EQ(std::string(b.begin(), b.end()), "older");
}

// Calibrate with an input that does not hear the output: said, and nothing stored.
TEST_F(Recdlg, CalibrateThatHearsNoClicksSaysSo) {
    open();
    Cmsgrec boxes;
    ASSERT_TRUE(dlg->calbtn->isEnabled());
    dlg->calbtn->click();
    EXPECT_FALSE(dlg->startbtn->isEnabled());
    EXPECT_TRUE(dlg->stopbtn->isEnabled());
    // The null input never hears the clicks, so calibration fails on its own; the wait allows it
    // up to 8 seconds.
    ASSERT_TRUE(waitfor([&] { return !dlg->calibration()->running(); }, 8000));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().caption, "Calibrate");
    EXPECT_NE(boxes.boxes.back().text.find("the clicks were not heard"), std::string::npos) << boxes.boxes.back().text;
    EXPECT_TRUE(dlg->startbtn->isEnabled());
    EXPECT_EQ(dlg->rec().correction, 0);
    // The offset by hand is kept for the devices and used by the takes.
    dlg->offsetbox->setValue(10);
    // An offset of 10 ms at 44100 Hz is a correction of 441 frames.
    EXPECT_EQ(dlg->rec().correction, 441);
}

// The meter moves before recording, from the input alone, and warns of clipping.
TEST_F(Recdlg, InputLevelShowsBeforeRecording) {
    // An input at full scale: every frame clips.
    std::vector<int16_t> loud(2 * 44100 * 4, 32767);
    // The input is rewritten before the dialog opens, so the monitor reads four seconds of
    // full-scale stereo frames.
    ASSERT_TRUE(writefile(input, mkwav({}, loud)));
    open();
    // The level bar rises above -10 while nothing is recording.
    ASSERT_TRUE(waitfor([&] { return dlg->levelbar->value() > -10; }, 3000)) << dlg->levelbar->value();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(dlg->rec().monitoring());
    EXPECT_TRUE(dlg->clipwarn->isVisible());
    // Start takes the input over; the take is whole.
    dlg->start();
    // Start stops the monitor and hands the input to the recording.
    EXPECT_FALSE(dlg->rec().monitoring());
    ASSERT_TRUE(waitfor([&] { return dlg->rec().recsecs() >= 1; }, 3000));
    dlg->stop();
    EXPECT_TRUE(readtake(dir.file("take1.wav")).frames >= 44100u);
}

TEST_F(Recdlg, ShortSongStopsRecordingASecondAfterItsEnd) {
    // Wall time is measured here, so the null devices must run at real speed.
    plat::setnullspeed(1);
    std::string song = dir.file("short.kar");
    ASSERT_TRUE(writesong(song, 48));
    win->openpath(song);
    open();
    // Lyrics are turned off, so no window opens.
    dlg->lyrbtn[0]->click();
    QElapsedTimer t;
    t.start();
    dlg->start();
    ASSERT_TRUE(waitfor([&] { return idle(); }, 4000));
    // The wait is expected to last about 1.5 seconds, allowing 400 ms either way.
    EXPECT_NEAR(double(t.elapsed()), 1500, 400);
    Ctakeinfo take = readtake(dir.file("take1.wav"));
    EXPECT_TRUE(take.valid);
    // The first frame of the take must be within 2% of a second (882 frames) of the start.
    EXPECT_NEAR(double(take.first), 0, 0.02 * 44100);
    EXPECT_NEAR(double(take.frames), 1.5 * 44100, 0.3 * 44100);
}

}  // namespace

TEST_F(Recdlg, LyricsNoneOpensNoWindow) {
    std::string kar = dir.file("song.kar");
    // 960 ticks makes a song longer than the recordings here, so each one is ended by Stop.
    ASSERT_TRUE(writesong(kar, 960));
    win->openpath(kar);
    open();
    ASSERT_TRUE(dlg->lyrbtn[1]->isChecked());
    // lyrbtn[0] is "none" and lyrbtn[1] opens a window; the window choice is the default for a
    // karaoke song.
    dlg->lyrbtn[0]->click();
    dlg->start();
    ASSERT_EQ(dlg->rec().state, Crecorder::recording);
    EXPECT_EQ(dlg->lyrics(), nullptr);
    dlg->stop();
    ASSERT_TRUE(waitfor([&] { return idle(); }, 3000));
    dlg->lyrbtn[1]->click();
    dlg->start();
    ASSERT_NE(dlg->lyrics(), nullptr);
    // The lyrics window is placed so that it does not cover the dialog.
    EXPECT_FALSE(dlg->lyrics()->frameGeometry().intersects(dlg->frameGeometry()));
    dlg->stop();
    ASSERT_TRUE(waitfor([&] { return idle(); }, 3000));
}
