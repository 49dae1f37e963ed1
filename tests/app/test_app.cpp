/*
 * Drives the Qt front end through its public calls and checks what a user would see: labels,
 * status text, message boxes, dialogs and saved settings. Most tests share the Main fixture, which
 * builds a main window over a temporary program folder and clears the paths and names in theapp()
 * afterwards, since that state is shared by all tests. File dialogs are answered by handlers set
 * through setfiledlghandler, and Cmsgrec collects the message boxes raised, which tests read from
 * its boxes list. Tests that need decoded audio make it with ffmpeg and skip when that fails.
 * Waits on background work go through qtwait with a time limit, so a hang fails the test instead
 * of stopping the suite.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>

#include "app/app.h"
#include "app/maindlg.h"
#include "app/propdlg.h"
#include "app/qtapp.h"
#include "app/qtnotify.h"
#include "app/setdlg.h"
#include "app/tooldlg.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "export/lyrics.h"
#include "song/song.h"
#include "platform/alsaenum.h"
#include "platform/inifile.h"
#include "platform/sysinfo.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

// Fontconfig, under Qt's font database, keeps its caches until exit; LeakSanitizer would blame every test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Text every empty file label shows.
const QString none = "(None)";
// The exact box text for a MIDI/KAR file that cannot be loaded; SongThatFailsToLoadLeavesNone
// expects it both for a corrupt file and for a missing one.
const std::string badsong =
    "The MIDI/KAR file selected could not be loaded\nIt either does not exist, or it is corrupt\n"
    "or it has an unknown format\nPlease select another MIDI/KAR file and try again";

bool writesong(const std::string& path) {
    Cmidiwriter w(96, 1);
    w.track();
    w.meta(0, 2, "(c) test");
    w.program(0, 0, 24);
    w.noteon(0, 0, 60, 100);
    w.noteoff(96, 0, 60);
    w.endtrack();
    return w.save(path);
}

// A main window over a fresh program folder; the application state is emptied afterwards.
class Main : public ::testing::Test {
protected:
    // appin runs first so that the window is built over the temporary program folder.
    void SetUp() override {
        appin(dir.path());
        win = std::make_unique<Cmaindlg>();
    }
    // The window goes first, then the paths and names it showed are cleared in theapp(); the song
    // and wave pointers are not reset here.
    void TearDown() override {
        win.reset();
        Capp& a = theapp();
        a.songpath.clear(), a.songname.clear(), a.wavepath.clear(), a.wavename.clear();
        a.avipath.clear(), a.aviname.clear();
    }
    // Writes a real song under the given name in the temporary folder and returns its path; a
    // failed write is reported but the test goes on.
    std::string song(const std::string& name) {
        std::string p = dir.file(name);
        EXPECT_TRUE(writesong(p));
        return p;
    }
    Ctmpdir dir;
    std::unique_ptr<Cmaindlg> win;
};

}  // namespace

TEST_F(Main, StartsEmptyWithCutStatusTexts) {
    EXPECT_EQ(win->songlabel(), none);
    EXPECT_EQ(win->wavelabel(), none);
    EXPECT_EQ(win->avilabel(), none);
    EXPECT_EQ(win->status(), "Ready");
    QAction* open = win->action(Cmaindlg::cmdopen);
    EXPECT_EQ(open->statusTip(), "Load a MIDI, Karaoke or WAVE file");
    EXPECT_EQ(open->toolTip(), "Load file");
    EXPECT_EQ(open->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(win->action(Cmaindlg::cmdexit)->toolTip(), "Exit the aplication");
    // With nothing loaded and no tool registered, these commands are disabled.
    for (auto c : {Cmaindlg::cmdmidic, Cmaindlg::cmdplayer, Cmaindlg::cmdrecord, Cmaindlg::cmdaumix,
                   Cmaindlg::cmdavi, Cmaindlg::cmdmp3, Cmaindlg::cmdmpeg})
        EXPECT_FALSE(win->action(c)->isEnabled());

    // The toolbar button for Open: hovering it shows the action's status tip, and leaving it
    // brings back "Ready".
    QWidget* button = win->findChild<QToolBar*>()->widgetForAction(open);
    ASSERT_NE(button, nullptr);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(win->status(), "Load a MIDI, Karaoke or WAVE file");
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(win->status(), "Ready");

    // A status tip event sent straight to the window shows its text, and an empty one restores
    // "Ready".
    QStatusTipEvent tip(win->action(Cmaindlg::cmdmidimix)->statusTip());
    QApplication::sendEvent(win.get(), &tip);
    EXPECT_EQ(win->status(), "View and set MIDI channel parameters");
    QStatusTipEvent gone{QString()};
    QApplication::sendEvent(win.get(), &gone);
    EXPECT_EQ(win->status(), "Ready");
}

TEST_F(Main, OpenDecidesByExtension) {
    struct Case {
        const char* name;
        char slot;  // s song, w wave, a avi, ? unknown
    };
    // Extensions match without regard to case, and ".midi" opens as a song here, though dropping
    // refuses it.
    const Case cases[] = {{"Song.KAR", 's'}, {"two.midi", 's'}, {"three.Mid", 's'},
                          {"take.WAV", 'w'}, {"clip.avi", 'a'}, {"notes.txt", '?'}, {"noext", '?'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only songs are written to disk; the WAVE and AVI cases open paths that do not exist,
        // which still set the label and path without a box.
        std::string p = c.slot == 's' ? song(c.name) : dir.file(c.name);
        // A fresh recorder each round, so the box count belongs to this case alone.
        Cmsgrec rec;
        win->openpath(p);
        switch (c.slot) {
        case 's':
            EXPECT_EQ(win->songlabel(), c.name);
            ASSERT_TRUE(theapp().song);
            EXPECT_EQ(theapp().songpath, p);
            EXPECT_EQ(chaninfo()[0].name, "Acoustic Guitar(nylon)");
            break;
        case 'w':
            EXPECT_EQ(win->wavelabel(), c.name);
            ASSERT_TRUE(theapp().wave);
            EXPECT_EQ(theapp().wave->name(), p);
            break;
        case 'a':
            EXPECT_EQ(win->avilabel(), c.name);
            EXPECT_EQ(theapp().avipath, p);
            break;
        // An unknown extension, or none, raises exactly one warning box; continue skips the no-box
        // check below.
        default:
            ASSERT_EQ(rec.boxes.size(), 1u);
            EXPECT_EQ(rec.boxes[0].caption, "Unknown file type");
            EXPECT_EQ(rec.boxes[0].icon, plat::mbicon::warning);
            continue;
        }
        EXPECT_TRUE(rec.boxes.empty());
    }
}

// An UltraStar song opens as any song does: its lyrics the current song's, its audio the current WAVE,
// read and decoded while the window goes on.
TEST_F(Main, OtherFormatsOpenWithTheirAudio) {
    const std::string folder = dir.file("Tester - Scale");
    std::filesystem::create_directories(folder);
    const std::string mp3 = folder + "/a.mp3";
    // Three seconds of stereo 440 Hz tone; without ffmpeg the test is skipped rather than failed.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 '" + mp3 + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the audio";
    // An UltraStar text: headers, three notes, the line break "- 8" and the end mark E; #MP3 names
    // the audio beside it.
    ASSERT_TRUE(writefile(folder + "/a.txt", std::string("#TITLE:Scale\n#ARTIST:Tester\n#MP3:a.mp3\n#BPM:120\n#GAP:500\n"
                                                          ": 0 3 0 Do\n: 4 3 2  re\n- 8\n: 8 3 4 mi\nE\n")));
    Cmsgrec rec;
    win->openpath(folder + "/a.txt");
    // openpath returns while the audio is still being decoded; qtwait then runs events until
    // opening ends or 20000 passes.
    EXPECT_TRUE(win->opening());
    ASSERT_TRUE(qtwait([&] { return !win->opening(); }, 20000));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    ASSERT_TRUE(theapp().song);
    Cxlyrics lyr = readlyrics(*theapp().song);
    // The "- 8" break splits the three notes into two lines.
    ASSERT_EQ(lyr.lines.size(), 2u);
    EXPECT_EQ(lyr.lines[0].text(), "Do re");
    // Expected start of the second line's first syllable: the 500 of #GAP taken as 500000, plus 8
    // beats at 125000 each, 1500000 in all, within 2000 either way.
    EXPECT_NEAR(lyr.lines[1].sylls[0].t, 500000 + 8 * 125000, 2000);
    ASSERT_TRUE(theapp().wave);
    EXPECT_TRUE(curwave());
    EXPECT_EQ(win->songlabel(), "a.txt");
    // The decoded audio is named after the text's stem plus "-audio.wav".
    EXPECT_EQ(win->wavelabel(), "a-audio.wav");
    EXPECT_EQ(win->status(), "Ready");

    // An MP3+G pair: the current song, with its sound the current WAVE and its graphics kept.
    std::string cdg(24 * 300, '\0');
    // A CDG file of 24*300 bytes, zero except its first byte, with an MP3 of the same stem beside
    // it.
    cdg[0] = 0x09;
    ASSERT_TRUE(writefile(folder + "/b.cdg", cdg));
    std::filesystem::copy_file(mp3, folder + "/b.mp3");
    win->openpath(folder + "/b.cdg");
    ASSERT_TRUE(qtwait([&] { return !win->opening(); }, 20000));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_EQ(win->songlabel(), "b.cdg");
    EXPECT_EQ(win->wavelabel(), "b-audio.wav");
    EXPECT_TRUE(curwave());
    // An MP3+G pair is held by curmp3g, not as theapp().song; only its graphics size is compared.
    EXPECT_FALSE(theapp().song);
    ASSERT_TRUE(curmp3g());
    EXPECT_EQ(curmp3g()->cdg.size(), cdg.size());

    // A KAR after it is the current song; the MP3+G's sound no longer goes with it.
    win->openpath(song("after.kar"));
    // Opening the KAR drops the MP3+G, and the WAVE left over no longer counts as fitting the
    // song.
    EXPECT_FALSE(curmp3g());
    EXPECT_FALSE(wavefitssong());
    EXPECT_EQ(win->songlabel(), "after.kar");

    // What cannot be read is said in one line naming the file, and leaves no song.
    ASSERT_TRUE(writefile(folder + "/bad.txt", std::string("#TITLE:Bad\n#ARTIST:X\n#MP3:a.mp3\n: 0 3 0 Do\nE\n")));
    win->openpath(folder + "/bad.txt");
    ASSERT_TRUE(qtwait([&] { return !win->opening(); }, 20000));
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "Couldn't load song");
    EXPECT_NE(rec.boxes[0].text.find("bad.txt"), std::string::npos) << rec.boxes[0].text;
    EXPECT_FALSE(theapp().song);
    EXPECT_EQ(win->songlabel(), none);
}

// Opening a song with long audio leaves the window's events running; opening another file gives it up.
TEST_F(Main, OpeningAudioDoesNotBlockTheWindow) {
    // Two minutes of tone, so decoding is still going on while the checks below run.
    const std::string mp3 = dir.file("long.mp3");
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=120 -ac 2 '" + mp3 + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the audio";
    ASSERT_TRUE(writefile(dir.file("long.lrc"), std::string("[00:01.00]One\n[00:02.00]Two\n")));
    Cmsgrec rec;
    // A 10 ms timer counts ticks; the count only grows while this thread keeps running its event
    // loop during decoding.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    QElapsedTimer took;
    took.start();
    win->openpath(dir.file("long.lrc"));
    EXPECT_LT(took.elapsed(), 500) << "openpath waited for the decoding";
    ASSERT_TRUE(win->opening());
    int during = 0;
    bool progress = false;
    // While opening lasts, during keeps the tick count so far and progress notes any status ending
    // in "%".
    ASSERT_TRUE(qtwait([&] {
        if (win->opening()) during = ticks;
        progress = progress || win->status().endsWith("%");
        return !win->opening();
    }, 30000));
    EXPECT_GE(during, 3) << "the timer ran while the audio was decoded";
    EXPECT_TRUE(progress) << "the status showed how far";
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_EQ(win->songlabel(), "long.lrc");
    EXPECT_EQ(win->wavelabel(), "long-audio.wav");

    // Done while a dialog is open: the files change only once it has gone.
    std::filesystem::remove(theapp().settings.workdir + "/long-audio.wav");
    // long.wav does not exist but still becomes the WAVE label; long.lrc then starts decoding
    // behind it.
    win->openpath(dir.file("long.wav"));
    win->openpath(dir.file("long.lrc"));
    QDialog modal(win.get());
    bool under = true;
    // Once events run, a modal dialog opens from inside them; 3000 later, inside the dialog's own
    // loop, the WAVE label is sampled and the dialog closed. under stays true only if the decoded
    // sound was not put in place while the dialog was up.
    QTimer::singleShot(0, &modal, [&] {
        QTimer::singleShot(3000, &modal, [&] {
            under = win->wavelabel() == "long.wav";
            modal.accept();
        });
        modal.exec();
    });
    // The finished decoding is applied after the dialog has gone, so the label turns to the
    // decoded file.
    ASSERT_TRUE(qtwait([&] { return !win->opening(); }, 30000));
    EXPECT_TRUE(under) << "the WAVE file changed under the dialog";
    EXPECT_EQ(win->wavelabel(), "long-audio.wav");

    // Given up half way: the file opened after it stays, no box, and no half-written sound.
    std::filesystem::remove(theapp().settings.workdir + "/long-audio.wav");
    win->openpath(dir.file("long.lrc"));
    ASSERT_TRUE(win->opening());
    // Opening another file ends the decoding at once, so opening() is already false on return.
    win->openpath(song("instead.kar"));
    EXPECT_FALSE(win->opening());
    // A predicate that never holds just runs events for 100, giving a late result from the
    // given-up work the chance to show.
    qtwait([] { return false; }, 100);
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_EQ(win->songlabel(), "instead.kar");
    EXPECT_FALSE(plat::fileexists(theapp().settings.workdir + "/long-audio.wav"));
}

TEST_F(Main, OpenThroughTheDialogStartsInTheWorkingFolder) {
    std::string p = song("pick.kar");
    std::vector<Cfilereq> asked;
    // The handler stands in for the file dialog: it records each request and answers with the
    // song's path. setfiledlghandler returns the handler it replaced, which is put back below.
    auto prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        asked.push_back(r);
        return qs(p);
    });
    win->action(Cmaindlg::cmdopen)->trigger();
    win->action(Cmaindlg::cmdopen)->trigger();
    setfiledlghandler(prev);
    ASSERT_EQ(asked.size(), 2u);
    // The first request starts in the working folder from settings.
    EXPECT_EQ(asked[0].dir, qs(theapp().settings.workdir));
    EXPECT_EQ(asked[1].dir, qs(dir.path()));  // then the current song's folder
    EXPECT_TRUE(asked[0].filter.startsWith("MIDI, Kar, WAVE & AVI Files (*.mid *.midi *.kar *.wav *.avi)"));
    EXPECT_EQ(win->songlabel(), "pick.kar");
}

TEST_F(Main, DropTakesOnlyTheFirstKnownFile) {
    std::string kar = song("UPPER.KAR");
    std::string midi = song("long.midi");
    std::string mid = song("x.mid");
    Cmsgrec rec;

    win->dropfiles({qs(midi)});  // dropping knows .mid and .kar only
    EXPECT_EQ(win->songlabel(), none);
    EXPECT_FALSE(theapp().song);

    // Only the first known file of a drop is taken: the KAR opens and the WAVE after it is
    // ignored.
    win->dropfiles({qs(kar), qs(dir.file("other.wav"))});
    EXPECT_EQ(win->songlabel(), "UPPER.KAR");
    EXPECT_EQ(win->wavelabel(), none);

    // The AVI comes first and takes the drop, so the .mid after it leaves the song alone.
    win->dropfiles({qs(dir.file("a.AVI")), qs(mid)});
    EXPECT_EQ(win->avilabel(), "a.AVI");
    EXPECT_EQ(win->songlabel(), "UPPER.KAR");

    // Names shorter than 6 characters, path included, are ignored.
    win->dropfiles({"b.wav"});
    EXPECT_EQ(win->wavelabel(), none);
    win->dropfiles({"/b.wav"});
    EXPECT_EQ(win->wavelabel(), "b.wav");

    // An unknown extension and a .mid path with 260 extra characters are both refused without a
    // box, leaving the song as it was.
    win->dropfiles({qs(dir.file("notes.txt"))});
    win->dropfiles({qs(dir.path() + "/x" + std::string(260, 'y') + ".mid")});
    EXPECT_EQ(win->songlabel(), "UPPER.KAR");
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(Main, SongThatFailsToLoadLeavesNone) {
    win->openpath(song("good.kar"));
    ASSERT_TRUE(theapp().song);
    std::string bad = dir.file("bad.mid");
    // Begins with the MIDI header mark but holds nothing readable after it.
    writefile(bad, std::string("MThd this is not a song"));
    Cmsgrec rec;
    win->openpath(bad);
    EXPECT_EQ(win->songlabel(), none);
    EXPECT_FALSE(theapp().song);
    EXPECT_EQ(chaninfo()[0].name, "");  // the previous song went with its instrument names
    ASSERT_FALSE(rec.boxes.empty());
    const plat::msgrequest& last = rec.boxes.back();
    EXPECT_EQ(last.text, badsong);
    EXPECT_EQ(last.caption, "Couldn't load MIDI/KAR file");
    EXPECT_EQ(last.icon, plat::mbicon::warning);

    // A second recorder, so has() looks only at boxes from the missing file, which gets the same
    // text as the corrupt one.
    Cmsgrec rec2;
    win->openpath(dir.file("missing.kar"));
    EXPECT_TRUE(rec2.has(badsong));
    EXPECT_EQ(win->songlabel(), none);
}

TEST_F(Main, ClearEmptiesAllThree) {
    // Clearing with nothing loaded leaves all three labels at "(None)".
    win->clear();
    EXPECT_EQ(win->songlabel(), none);
    EXPECT_EQ(win->wavelabel(), none);
    EXPECT_EQ(win->avilabel(), none);

    win->openpath(song("one.kar"));
    win->openpath(dir.file("one.wav"));
    win->openpath(dir.file("one.avi"));
    // The Clear command empties the song, the WAVE and the AVI path in theapp(), not only the
    // labels.
    win->action(Cmaindlg::cmdclear)->trigger();
    EXPECT_FALSE(theapp().song);
    EXPECT_FALSE(theapp().wave);
    EXPECT_TRUE(theapp().avipath.empty());
    EXPECT_EQ(win->songlabel(), none);
    EXPECT_EQ(win->wavelabel(), none);
    EXPECT_EQ(win->avilabel(), none);
}

TEST_F(Main, RefreshShowsWhatAToolChanged) {
    // State is set in theapp() directly and refreshmain copies it into the labels; the WAVE file
    // need not exist.
    Capp& a = theapp();
    a.wavepath = dir.file("out.wav");
    a.wavename = "out.wav";
    a.wave = std::make_unique<Cwavfil>(a.wavepath);
    a.avipath = dir.file("v.avi");
    a.aviname = "v.avi";
    refreshmain();
    EXPECT_EQ(win->wavelabel(), "out.wav");
    EXPECT_EQ(win->avilabel(), "v.avi");
    EXPECT_EQ(win->songlabel(), none);

    // From a worker thread the request is queued to the window.
    a.aviname.clear();
    a.avipath.clear();
    // From the worker the refresh is only queued; it reaches the window once processEvents runs on
    // this thread.
    std::thread([] { refreshmain(); }).join();
    QApplication::processEvents();
    EXPECT_EQ(win->avilabel(), none);
}

TEST_F(Main, ToolKeepsTheMainWindowMinimised) {
    // runtool minimises the shown main window and makes the tool curtool while it runs. The timers
    // walk the steps: minimising the tool hides it, restoring the main window brings the tool back
    // and minimises the main window again, and accepting ends runtool.
    win->show();
    Ctooldlg tool;
    std::vector<std::string> steps;
    QTimer::singleShot(0, &tool, [&] {
        if (win->isMinimized() && theapp().curtool == &tool && tool.isVisible()) steps.push_back("open");
        tool.setWindowState(Qt::WindowMinimized);
        QTimer::singleShot(20, &tool, [&] {
            if (!tool.isVisible()) steps.push_back("hidden");
            win->setWindowState(Qt::WindowNoState);  // the user restores the application
            QTimer::singleShot(20, &tool, [&] {
                if (tool.isVisible() && win->isMinimized()) steps.push_back("tool back");
                tool.accept();
            });
        });
    });
    // runtool returns the tool's result; by then curtool is cleared and the main window is no
    // longer minimised.
    EXPECT_EQ(win->runtool(&tool), QDialog::Accepted);
    EXPECT_EQ(steps, (std::vector<std::string>{"open", "hidden", "tool back"}));
    EXPECT_EQ(theapp().curtool, nullptr);
    EXPECT_FALSE(win->isMinimized());
}

TEST_F(Main, PropertiesShowTheCurrentFiles) {
    // The song exists on disk, the AVI does not.
    win->openpath(song("props.kar"));
    win->openpath(dir.file("gone.avi"));
    Cpropdlg dlg(win.get());
    EXPECT_EQ(dlg.windowTitle(), "Canzio - File properties");
    ASSERT_EQ(dlg.tabs->count(), 3);
    EXPECT_EQ(dlg.tabs->tabText(0), "Midi/Kar");
    // value(tab, label) reads the field beside a label on a tab.
    EXPECT_EQ(dlg.value(0, "File:"), qs(dir.file("props.kar")));
    EXPECT_EQ(dlg.value(0, "Copyright:"), "(c) test");
    EXPECT_EQ(dlg.value(2, "File:"), "");  // filled when first shown
    dlg.tabs->setCurrentIndex(2);
    EXPECT_EQ(dlg.value(2, "File:"), qs(dir.file("gone.avi")));
    // A missing AVI leaves its media length blank.
    EXPECT_EQ(dlg.value(2, "Media length:"), "");
}

// The window thread joins a worker (Abort, Close) just as the worker raises a box: the worker must
// not wait for the window thread. The box shows once the window thread runs its loop again, and a
// text already waiting is not queued twice.
TEST(MsgBox, JoiningAWorkerThatRaisesABoxReturns) {
    // installmsgboxes routes plat::msgbox to Qt boxes. This thread only waits on the future and
    // runs no events, yet all three of the worker's calls return, and the yes/no question answers
    // yes.
    qapp();
    installmsgboxes();
    std::promise<plat::mbresult> answer;
    auto got = answer.get_future();
    std::thread worker([&] {
        plat::msgbox("Bank number 0 doesn't have preset number 5", "Invalid MIDI preset", plat::mbicon::warning);
        plat::msgbox("Bank number 0 doesn't have preset number 5", "Invalid MIDI preset", plat::mbicon::warning);
        answer.set_value(plat::msgbox("Really?", "Question", plat::mbicon::question, plat::mbbuttons::yesno));
    });
    // What join() would do, bounded so that a regression fails instead of hanging the suite.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_EQ(got.get(), plat::mbresult::yes);

    QStringList shown;
    QTimer poll;
    // Now events run: the timer closes each modal box with Ok and notes its title and text.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown << box->windowTitle() + ": " + box->text();
        box->done(QMessageBox::Ok);
    });
    poll.start(5);
    // Up to 300 rounds of 10 of events and a 2 ms sleep, or until two boxes have shown; one more
    // pass follows so that a third, queued twice, would still appear and fail the list check.
    for (int i = 0; i < 300 && shown.size() < 2; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    poll.stop();
    // Takes the message handler off again before the test ends.
    plat::setmsghandler(nullptr);
    EXPECT_EQ(shown, QStringList({"Invalid MIDI preset: Bank number 0 doesn't have preset number 5",
                                  "Question: Really?"}));
}

// A user never reads "Class::function"; a box about a file names it, and says when it is missing.
TEST(MsgBox, UserTextDropsTheFunctionNameAndNamesTheFile) {
    Ctmpdir dir;
    const std::string gone = dir.file("gone.wav");
    Cmsgrec rec;
    Cwavfil w(gone);
    // Opening a missing WAVE file for reading fails and raises one box that carries the file's
    // path.
    EXPECT_FALSE(w.openrd());
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].file, gone);
    // boxtext joins the text and the file into what the user reads, adding a note when the file is
    // missing.
    EXPECT_EQ(boxtext(rec.boxes[0].text, rec.boxes[0].file),
              "Error while reading WAVE file\n\n" + gone + "\n(this file does not exist)");
    writefile(dir.file("bad.mid"), std::string("not a MIDI file at all"));
    Cmidfil m(dir.file("bad.mid"));
    EXPECT_FALSE(m.rdmidi());
    ASSERT_GE(rec.boxes.size(), 2u);
    const std::string shown = boxtext(rec.boxes.back().text, rec.boxes.back().file);
    // The MIDI reader's box loses any "Class::function" part, names the file, and, since the file
    // exists, has no missing-file note.
    EXPECT_EQ(shown.find("::"), std::string::npos) << shown;
    EXPECT_NE(shown.find(dir.file("bad.mid")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("does not exist"), std::string::npos) << shown;
    // Texts of the tools' own boxes stay as they are.
    EXPECT_EQ(boxtext("The WAVE file selected appears to be corrupt\nPlease select another", ""),
              "The WAVE file selected appears to be corrupt\nPlease select another");
}

// Each slider says what its position means, in its own units, beside it and as its tooltip.
TEST(Effects, SlidersShowTheirValue) {
    qapp();
    Csettings s;
    // effectdefaults fills s; Ceffdlg edits it through slider positions and value labels, both
    // indexed by effslider.
    effectdefaults(s);
    Ceffdlg dlg(s);
    struct Ccase {
        effslider id;
        int pos;
        const char* text;
    } cases[] = {{effmastervol, 7, "-6 dB"}, {effdlytime, 20, "1.0 sec"}, {effdlytime, 10, "32 ms"},
                 {effrevamt, 0, "-100 %"}, {effspread, 20, "40 ms"}, {effroom, 5, "0.5"}};
    for (const Ccase& c : cases) {
        dlg.slider[c.id]->setValue(c.pos);
        EXPECT_EQ(dlg.value[c.id]->text(), c.text) << c.id;
        EXPECT_EQ(dlg.slider[c.id]->toolTip(), c.text) << c.id;
    }
    dlg.defaults();
    // After defaults every value label has text.
    for (int i = 0; i < neffslider; ++i) EXPECT_FALSE(dlg.value[i]->text().isEmpty()) << i;
}

TEST(Effects, DelayTimeAndMasterVolumeMappings) {
    // Delay time expected at each of the 21 positions, from 1 at 0 to 1000 at 20.
    const int ms[21] = {1, 1, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 63, 89, 126, 178, 251, 355, 501, 708, 1000};
    Csettings s;
    // effpos turns settings into slider positions and effapply writes positions back into
    // settings.
    effpositions p = effpos(s);
    for (int pos = 0; pos <= 20; ++pos) {
        p[effdlytime] = pos;
        effapply(p, s);
        EXPECT_EQ(s.dlytime, ms[pos]) << pos;
        // every position's value comes back to a position of the same value
        Csettings t = s;
        effapply(effpos(t), t);
        EXPECT_EQ(t.dlytime, ms[pos]) << pos;
    }
    // Master volume runs from -20 at 0 to 20 at 20 in steps of 2: position 13 gives -20 + 26 = 6.
    p[effmastervol] = 0;
    effapply(p, s);
    EXPECT_EQ(s.mastervol, -20);
    p[effmastervol] = 20;
    effapply(p, s);
    EXPECT_EQ(s.mastervol, 20);
    p[effmastervol] = 13;
    effapply(p, s);
    EXPECT_EQ(s.mastervol, 6);
    // Reverb amount 0 gives -1.0, shown as "-100 %".
    p[effrevamt] = 0;
    effapply(p, s);
    EXPECT_FLOAT_EQ(s.revamt, -1.0f);
}

TEST(Effects, ConfirmingChangesOnlyAnOffGridDelay) {
    qapp();
    Csettings s;  // defaults: delay time 20 ms lies between positions
    Csettings ongrid;
    ongrid.roomsize = 0.7f, ongrid.damping = 30, ongrid.revamt = 0.6f, ongrid.choramt = -0.4f;
    ongrid.mastervol = -6, ongrid.complevel = 15, ongrid.dlytime = 355, ongrid.dlymod = 7;
    ongrid.dlyfb = 0.3f, ongrid.dlyamt = 0.9f, ongrid.dlyspread = 40;
    // After accept every field but delay time is unchanged; the default 20, between 16 at position
    // 8 and 22 at position 9, becomes 22, while 355, position 17, stays.
    for (Csettings* c : {&s, &ongrid}) {
        Csettings before = *c;
        Ceffdlg dlg(*c);
        EXPECT_EQ(dlg.windowTitle(), "Canzio - Sound Effects");
        dlg.accept();
        EXPECT_EQ(c->roomsize, before.roomsize);
        EXPECT_EQ(c->damping, before.damping);
        EXPECT_EQ(c->revamt, before.revamt);
        EXPECT_EQ(c->choramt, before.choramt);
        EXPECT_EQ(c->mastervol, before.mastervol);
        EXPECT_EQ(c->complevel, before.complevel);
        EXPECT_EQ(c->dlymod, before.dlymod);
        EXPECT_EQ(c->dlyfb, before.dlyfb);
        EXPECT_EQ(c->dlyamt, before.dlyamt);
        EXPECT_EQ(c->dlyspread, before.dlyspread);
        EXPECT_EQ(c->dlytime, c == &s ? 22 : 355);
    }
    Ceffdlg dlg(ongrid);
    // Room size 0.7 shows at position 7 and delay 355 at 17.
    EXPECT_EQ(dlg.slider[effroom]->value(), 7);
    EXPECT_EQ(dlg.slider[effdlytime]->value(), 17);
}

TEST(Effects, DefaultsActAtOnceAndCancelKeepsThem) {
    qapp();
    Csettings s;
    s.mastervol = 10;
    s.dlytime = 1000;
    Ceffdlg dlg(s);
    // A slider moved before defaults is reset too: compression level goes back to 8.
    dlg.slider[effcomplevel]->setValue(3);
    // Defaults write into s at once: master volume -10, position 5 as -20 + 2*5, and delay 20,
    // left between positions.
    dlg.defaults();
    EXPECT_EQ(s.mastervol, -10);
    EXPECT_EQ(s.dlytime, 20);
    EXPECT_EQ(dlg.slider[effmastervol]->value(), 5);
    EXPECT_EQ(dlg.slider[effcomplevel]->value(), 8);
    dlg.slider[effmastervol]->setValue(20);
    // Cancel throws away only the slider move made after defaults; s keeps the defaults.
    dlg.reject();
    EXPECT_EQ(s.mastervol, -10);
}

TEST(MidiMixer, SoloAndResetSurviveCancel) {
    qapp();
    Cchaninfo ci;
    ci[3].gain = 250;
    ci[4].gain = -250;
    ci[5].name = "Violin";
    {
        Cmixdlg dlg(ci);
        EXPECT_EQ(dlg.windowTitle(), "Canzio - Midi Mixer");
        // The gain slider maps position v to 250 - 50*v: 250 sits at 0, -250 at 10, 0 at 5, and
        // accepting 9 gives -200.
        EXPECT_EQ(dlg.gain[3]->value(), 0);  // +25 dB at the top
        EXPECT_EQ(dlg.gain[4]->value(), 10);
        EXPECT_EQ(dlg.name[5]->text(), "Violin");
        ci[6].name = "Acoustic Grand Piano";
        // fill reloads the labels from ci; a long instrument name gets a label wider than its
        // text.
        dlg.fill();
        const QFontMetrics fm(dlg.name[6]->font());
        EXPECT_GT(dlg.name[6]->minimumWidth(), fm.horizontalAdvance("Acoustic Grand Piano")) << "not cut off";
        ci[6].name.clear();
        dlg.fill();
        // Solo on channel 9 mutes every other channel in ci at once; solo on channel 0 moves it
        // there, and the mute boxes follow.
        dlg.solobtn[9]->click();
        for (int k = 0; k < nchan; ++k) EXPECT_EQ(ci[k].mute, k == 9 ? 0 : 1) << k;
        dlg.solobtn[0]->click();
        for (int k = 0; k < nchan; ++k) {
            EXPECT_EQ(ci[k].mute, k == 0 ? 0 : 1) << k;
            EXPECT_EQ(dlg.mute[k]->isChecked(), k != 0) << k;
        }
        // These two edits go with reject, while the solo already written into ci stays.
        dlg.gain[0]->setValue(2);
        dlg.mute[0]->setChecked(true);
        dlg.reject();
    }
    EXPECT_EQ(ci[0].mute, 0);
    EXPECT_EQ(ci[0].gain, 0);
    EXPECT_EQ(ci[3].gain, 250);
    {
        Cmixdlg dlg(ci);
        // Reset zeroes every mute and gain in ci at once and puts each gain slider at 5; cancel
        // keeps that too.
        dlg.resetbtn->click();
        for (int k = 0; k < nchan; ++k) {
            EXPECT_EQ(ci[k].mute, 0);
            EXPECT_EQ(ci[k].gain, 0);
            EXPECT_EQ(dlg.gain[k]->value(), 5);
        }
        dlg.reject();
    }
    EXPECT_EQ(ci[4].gain, 0);
    {
        Cmixdlg dlg(ci);
        dlg.gain[1]->setValue(9);
        dlg.mute[2]->setChecked(true);
        // Accept writes slider 9 as gain -200 and the checked mute box as 1.
        dlg.accept();
    }
    EXPECT_EQ(ci[1].gain, -200);
    EXPECT_EQ(ci[2].mute, 1);
}

// The channel of the sung melody is marked; its name stays the instrument's.
TEST(MidiMixer, MarksTheGuideMelody) {
    qapp();
    Cchaninfo ci;
    ci[3].name = "Flute";
    Cmixdlg dlg(ci);
    // melody names the guide melody channel; after fill its label gets a note sign and a tooltip,
    // while a channel without a name stays empty.
    dlg.melody = 3;
    dlg.fill();
    EXPECT_EQ(dlg.name[3]->text(), QString::fromUtf8("\u266a Flute"));
    EXPECT_TRUE(dlg.name[3]->toolTip().contains("guide melody"));
    EXPECT_EQ(dlg.name[4]->text(), "");
    // Accept writes back the plain instrument name, not the marked label.
    dlg.accept();
    EXPECT_EQ(ci[3].name, "Flute");
}

TEST(Options, OkWritesBothKeysAndDevices) {
    qapp();
    Ctmpdir d;
    Csettings s;
    // loadsettings reads from d.path(), where no settings file exists yet.
    loadsettings(s, d.path());
    s.waveout = 5;  // no such device: the list falls back to the default
    {
        Coptdlg dlg(s, d.path());
        EXPECT_EQ(dlg.windowTitle(), "Canzio - Options");
        // With no settings file the bank edit shows DAVODezo.csf in the program folder.
        EXPECT_EQ(dlg.bankedit->text(), qs(d.path() + "/DAVODezo.csf"));
        // Every device list starts with "System default"; waveout 5 is not listed, so list 0 shows
        // that entry.
        for (QComboBox* c : dlg.devlist) {
            ASSERT_GE(c->count(), 1);
            EXPECT_EQ(c->itemText(0), "System default");
        }
        EXPECT_EQ(dlg.devlist[0]->currentIndex(), 0);
        dlg.bankedit->setText("/banks/x.CSF");
        dlg.workedit->setText(qs(d.path() + "/songs/"));
        dlg.reject();
    }
    // Cancel writes no settings file.
    EXPECT_FALSE(plat::fileexists(inipath(d.path())));
    {
        Coptdlg dlg(s, d.path());
        EXPECT_FALSE(dlg.dynbox->isChecked());  // General MIDI dynamics by default
        EXPECT_EQ(dlg.dynbox->text(), "Classic dynamics");
        dlg.bankedit->setText("/banks/My.csf");
        dlg.workedit->setText(qs(d.path() + "/songs/"));
        dlg.dynbox->setChecked(true);
        // The encoding list starts at "Automatic".
        EXPECT_EQ(dlg.encbox->currentText(), "Automatic");
        dlg.encbox->setCurrentText("WINDOWS-1251");
        EXPECT_EQ(dlg.normlist->currentIndex(), 0);  // the peak by default
        // The LUFS box is enabled only while normalisation index 1 is chosen, which sets normloud
        // on accept.
        EXPECT_FALSE(dlg.lufsbox->isEnabled());
        dlg.normlist->setCurrentIndex(1);
        EXPECT_TRUE(dlg.lufsbox->isEnabled());
        dlg.lufsbox->setValue(-18.5);
        dlg.accept();
    }
    // Accept writes both s and the settings file; loading that file again gives the same values,
    // and new dialogs over them show them.
    std::string ini = inipath(d.path());
    EXPECT_TRUE(s.classicdyn);
    EXPECT_TRUE(s.normloud);
    Csettings back;
    loadsettings(back, d.path());
    EXPECT_TRUE(back.classicdyn);  // kept in the settings file
    EXPECT_TRUE(back.normloud);
    EXPECT_FLOAT_EQ(back.normlufs, -18.5f);
    EXPECT_TRUE(Coptdlg(back, d.path()).dynbox->isChecked());
    EXPECT_EQ(back.encoding, "WINDOWS-1251");
    EXPECT_EQ(Coptdlg(back, d.path()).encbox->currentText(), "WINDOWS-1251");
    EXPECT_EQ(Coptdlg(back, d.path()).normlist->currentIndex(), 1);
    EXPECT_EQ(plat::getprofile(ini, "Files", "Sound Bank"), "/banks/My.csf");
    // The working folder is saved without its trailing slash.
    EXPECT_EQ(plat::getprofile(ini, "Files", "Working folder"), d.path() + "/songs");
    EXPECT_EQ(s.bankpath, "/banks/My.csf");
    // bankcsf follows the ".csf" ending, here in lower case.
    EXPECT_TRUE(s.bankcsf);
    EXPECT_EQ(s.workdir, d.path() + "/songs");
    // Each device list left at "System default" is stored as -1, waveout included though it was 5.
    EXPECT_EQ(s.waveout, -1);
    EXPECT_EQ(s.wavein, -1);
    EXPECT_EQ(s.midiout, -1);
}

TEST(Options, BrowseFillsTheEdits) {
    qapp();
    Ctmpdir d;
    Csettings s;
    loadsettings(s, d.path());
    Coptdlg dlg(s, d.path());
    std::vector<Cfilereq> asked;
    auto prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        asked.push_back(r);
        // Answers a folder request with /music and any other with a bank path.
        return r.kind == Cfilereq::folder ? QString("/music") : QString("/banks/a.sf2");
    });
    // Both browse buttons are found by their texts, which differ only in the mnemonic; the bank
    // one is asked first, with sf2 as default extension and the working folder as start.
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "&Browse" || b->text() == "Bro&wse") b->click();
    setfiledlghandler(prev);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(dlg.bankedit->text(), "/banks/a.sf2");
    EXPECT_EQ(dlg.workedit->text(), "/music");
    EXPECT_EQ(asked[0].defext, "sf2");
    EXPECT_EQ(asked[0].dir, qs(s.workdir));
    EXPECT_EQ(asked[1].title, "Choose the working folder");
}

// Keys as the user presses them: the accelerators of the main window and the mnemonics of a dialog.
TEST_F(Main, AcceleratorsAndMnemonicsReachTheirCommands) {
    std::vector<Cfilereq> asked;
    auto prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
        asked.push_back(r);
        // An empty answer stands for a cancelled dialog, so nothing opens.
        return QString();
    });
    win->show();
    QApplication::setActiveWindow(win.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    // Ctrl+O reaches the Open command once the window is active.
    QTest::keyClick(win.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Open");

    Coptdlg dlg(theapp().settings, theapp().progdir, win.get());
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // A mnemonic presses its button visibly, so the click follows a moment later.
    QTest::keyClick(&dlg, Qt::Key_W, Qt::AltModifier);
    QTest::qWait(250);
    QTest::keyClick(&dlg, Qt::Key_B, Qt::AltModifier);
    QTest::qWait(250);
    setfiledlghandler(prev);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].kind, Cfilereq::folder);
    EXPECT_EQ(asked[2].kind, Cfilereq::open);
    EXPECT_EQ(asked[2].defext, "sf2");
    dlg.reject();
}

// Settings that name no device (the default, or a device that has gone) open ALSA's default.
TEST(Devices, SettingsOutsideTheListsMeanTheDefault) {
    // -1 and an index one past the list both give ALSA's "default" for wave devices; a MIDI index
    // past the list gives an empty name, and index 0 is "synth".
    EXPECT_EQ(plat::waveoutname(-1), "default");
    EXPECT_EQ(plat::waveinname(-1), "default");
    EXPECT_EQ(plat::waveoutname(static_cast<int>(plat::waveoutdevs().size())), "default");
    EXPECT_EQ(plat::midioutname(static_cast<int>(plat::midioutdevs().size())), "");
    EXPECT_EQ(plat::midioutname(0), "synth");
    // -1 is a synthesizer port of the list, else the own synthesizer.
    std::string def = plat::midioutname(-1);
    // "synth" or the ALSA name of a listed synthesizer port counts as a valid answer for -1.
    bool listed = def == "synth";
    for (const auto& d : plat::midioutdevs()) listed |= d.synth && d.alsaname == def;
    EXPECT_TRUE(listed) << def;
}

TEST_F(Main, RegisteredToolOpensFromItsCommandWithTheWindowMinimised) {
    // The fixture's window is dropped so that a new one is built with the player registered. The
    // factory is taken off again before Ctrl+P, yet the tool still opens, so the window keeps what
    // was registered when it was built; taking it off also keeps it from later tests.
    win.reset();
    bool sawminimised = false;
    regtool(tool::player, [&] {
        auto dlg = std::make_unique<Ctooldlg>();
        // From its first event the tool checks that the main window is minimised and that it is
        // curtool, then accepts.
        QTimer::singleShot(0, dlg.get(), [&, d = dlg.get()] {
            sawminimised = theapp().mainwnd->isMinimized() && theapp().curtool == d;
            d->accept();
        });
        return dlg;
    });
    win = std::make_unique<Cmaindlg>();
    regtool(tool::player, nullptr);
    win->show();
    QApplication::setActiveWindow(win.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    EXPECT_TRUE(win->action(Cmaindlg::cmdplayer)->isEnabled());
    EXPECT_FALSE(win->action(Cmaindlg::cmdrecord)->isEnabled());
    // Ctrl+P runs the player command, and the tool's run has ended by the time keyClick returns.
    QTest::keyClick(win.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(sawminimised);
    EXPECT_EQ(theapp().curtool, nullptr);
    EXPECT_FALSE(win->isMinimized());
}

TEST(Options, MidiListStartsWithTheOwnSynthesizer) {
    qapp();
    Ctmpdir d;
    Csettings s;
    Coptdlg dlg(s, d.path());
    // devlist[2] is the MIDI output list: "System default", then each entry of midioutdevs, the
    // own synthesizer first.
    ASSERT_GE(dlg.devlist[2]->count(), 2);
    EXPECT_EQ(dlg.devlist[2]->itemText(1), "Canzio synthesizer");
    EXPECT_EQ(dlg.devlist[2]->count(), int(plat::midioutdevs().size()) + 1);
}

TEST(Qtnotify, PostRunsOnTheTargetsThreadAndSendWaitsForIt) {
    qapp();
    QObject target;
    // Cqtnotify runs calls on the thread of the object it targets.
    Cqtnotify n(&target);
    std::thread::id posted, sent;
    std::atomic<bool> back{false};
    std::thread worker([&] {
        // post queues and returns, send waits until the call has run; back is set only after both
        // ran, so this thread must keep running events meanwhile.
        n.post([&] { posted = std::this_thread::get_id(); });
        n.send([&] { sent = std::this_thread::get_id(); });
        back = true;
    });
    // Up to 2000 rounds of events and 1 ms sleeps, so join is reached without hanging if send
    // never returns.
    for (int i = 0; i < 2000 && !back; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(posted, std::this_thread::get_id());
    EXPECT_EQ(sent, std::this_thread::get_id());

    bool ran = false;
    n.send([&] { ran = true; });  // on the target's own thread: at once
    EXPECT_TRUE(ran);

    // A call posted to an object deleted before events run is dropped, and so is one posted after
    // the deletion; ran stays true only if neither runs.
    auto* gone = new QObject;
    Cqtnotify late(gone);
    late.post([&] { ran = false; });
    delete gone;  // the queued call goes with it
    late.post([&] { ran = false; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}
