#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QRadioButton>
#include <QSlider>
#include <QThread>

#include "app/app.h"
#include "app/cdgfeed.h"
#include "app/lyrwnd.h"
#include "app/playdlg.h"
#include "app/qtapp.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/midiport.h"
#include "support/midiwriter.h"
#include "video/lyrpag.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "song/mp3gfix.h"

#include <fstream>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Three seconds at division 96: a note a second, lyrics in track 0.
bool writesong(const std::string& path) {
    Cmidiwriter w(96, 0);
    w.track();
    w.program(0, 0, 24);
    w.lyric(0, "title");
    w.noteon(0, 0, 60, 100);
    w.lyric(96, "Hel");
    w.noteoff(0, 0, 60);
    w.lyric(48, "lo");
    w.noteon(48, 0, 62, 100);
    w.noteoff(96, 0, 62);
    w.endtrack(0);
    return w.save(path);
}

// frames of silence at 44100 Hz stereo
bool writewave(const std::string& path, uint32_t frames) {
    Cwavfil w(path);
    if (!w.openwr()) return false;
    for (uint32_t i = 0; i < frames; ++i) w.putfrm(0, 0);
    w.closewr(false, 0);
    return true;
}

void settle(int ms = 30) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        appin(dir.path());
        plat::clearnullmidilog();
    }
    void TearDown() override {
        dlg.reset();
        Capp& a = theapp();
        a.song.reset();
        a.mp3g.reset();
        a.wave.reset();
        a.songpath.clear(), a.songname.clear(), a.wavepath.clear(), a.wavename.clear(), a.waveof.clear();
        clrinfo();
    }
    std::string song(const std::string& name) {
        std::string p = dir.file(name);
        EXPECT_TRUE(writesong(p));
        return p;
    }
    std::string wave(const std::string& name, uint32_t frames) {
        std::string p = dir.file(name);
        EXPECT_TRUE(writewave(p, frames));
        return p;
    }
    void open() { dlg = std::make_unique<Cplaydlg>(); }
    // Play, Stop, Pause, Browse, bar, Midi/Kar, Wave, lyrics (the first radio)
    std::string enabled() const {
        std::string s;
        for (QWidget* w : std::initializer_list<QWidget*>{dlg->btnplay, dlg->btnstop, dlg->btnpause, dlg->browse, dlg->bar,
                                                         dlg->radmidi, dlg->radwave, dlg->radlyr[0]})
            s += w->isEnabled() ? '1' : '0';
        return s;
    }
    Ctmpdir dir;
    std::unique_ptr<Cplaydlg> dlg;
};

}  // namespace

TEST_F(Player, NoFileThenSongThenBothPrefersTheWaveFile) {
    open();
    EXPECT_EQ(dlg->windowTitle(), "Canzio - File player");
    EXPECT_EQ(dlg->statetext(), "No file loaded");
    EXPECT_EQ(enabled(), "00010000");
    dlg.reset();

    ASSERT_TRUE(setcursong(song("duet.kar")));
    open();
    EXPECT_FALSE(dlg->player().wavemode);
    EXPECT_EQ(dlg->statetext(), "Stopped   00:00 / 00:03");
    EXPECT_EQ(enabled(), "10011101");
    EXPECT_TRUE(dlg->radmidi->isChecked());
    EXPECT_TRUE(dlg->radlyr[1]->isChecked());  // a karaoke song shows its lyrics in a window
    EXPECT_EQ(dlg->name->text(), "duet.kar");
    dlg.reset();

    setcurwave(wave("duet.wav", 44100 * 2));
    open();
    EXPECT_TRUE(dlg->player().wavemode);
    EXPECT_TRUE(dlg->radwave->isChecked());
    EXPECT_EQ(dlg->name->text(), "duet.wav");
    EXPECT_EQ(dlg->statetext(), "Stopped   00:00 / 00:02");
    EXPECT_EQ(enabled(), "10011111");  // the lyrics radios follow the karaoke song in WAVE mode too

    dlg->radmidi->click();
    EXPECT_FALSE(dlg->player().wavemode);
    EXPECT_EQ(dlg->name->text(), "duet.kar");
    EXPECT_EQ(dlg->statetext(), "Stopped   00:00 / 00:03");
    dlg->bar->setValue(5000);
    EXPECT_EQ(dlg->statetext(), "Stopped   00:01 / 00:03");
    dlg->radwave->click();
    EXPECT_EQ(dlg->statetext(), "Stopped   00:00 / 00:02");
}

TEST_F(Player, BrowseAndDropRules) {
    open();
    std::string mid = song("UPPER.MID"), midi = song("long.midi");
    {
        Cmsgrec rec;
        dlg->loadfile(dir.file("notes.txt"));
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0].caption, "Unknown file type");
        EXPECT_EQ(dlg->player().state, plnone);
    }
    dlg->dropfiles({QString::fromStdString(midi)});
    EXPECT_EQ(theapp().song, nullptr) << ".midi dropped is ignored";
    dlg->dropfiles({QString::fromStdString(mid), QString::fromStdString(midi)});
    ASSERT_NE(theapp().song, nullptr);
    EXPECT_EQ(theapp().songname, "UPPER.MID");
    EXPECT_EQ(dlg->player().state, plstopped);
    EXPECT_FALSE(dlg->radlyr[0]->isEnabled()) << "no lyrics radios for a plain MIDI file";
    dlg->loadfile(midi);
    EXPECT_EQ(theapp().songname, "long.midi") << "Browse takes .midi";
    {
        Cmsgrec rec;
        dlg->loadfile(dir.file("missing.kar"));
        EXPECT_TRUE(rec.has(playmsg::badsong));
        EXPECT_EQ(theapp().song, nullptr);
        EXPECT_EQ(dlg->name->text(), "");
        EXPECT_EQ(dlg->player().state, plnone);
    }
}

TEST_F(Player, EmptyWaveFileShowsItsMessageAndStaysStopped) {
    setcurwave(wave("empty.wav", 0));
    open();
    Cmsgrec rec;
    dlg->btnplay->click();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, playmsg::emptywave);
    EXPECT_EQ(rec.boxes[0].caption, "Wave file empty");
    EXPECT_EQ(dlg->player().state, plstopped);
    EXPECT_EQ(enabled(), "10011010");
}

TEST_F(Player, PlayingPausedAndStoppedStates) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    open();
    dlg->show();
    Cmsgrec rec;
    dlg->btnplay->click();
    ASSERT_EQ(dlg->player().state, plplaying) << rec.last();
    EXPECT_EQ(enabled(), "01100000");
    ASSERT_NE(dlg->lyrics(), nullptr);
    EXPECT_EQ(dlg->lyrics()->windowTitle(), "Canzio - Lyrics for duet.kar");
    EXPECT_FALSE(dlg->acceptDrops());
    settle(1200);
    EXPECT_EQ(dlg->statetext().left(10), "Playing   ");
    dlg->btnpause->click();
    EXPECT_EQ(dlg->player().state, plpaused);
    EXPECT_EQ(dlg->lyrics(), nullptr);
    EXPECT_EQ(enabled(), "11001000");
    const double kept = dlg->player().position;
    EXPECT_GT(kept, 900000.0);
    EXPECT_LT(kept, 3000000.0);
    dlg->btnstop->click();
    EXPECT_EQ(dlg->player().state, plstopped);
    EXPECT_EQ(dlg->player().position, 0.0);
    EXPECT_TRUE(dlg->acceptDrops());
    EXPECT_TRUE(rec.boxes.empty());
}

// Full screen, any key in the lyrics ends the play-back; beside the Player the window never takes
// the keyboard, so the Player's own keys (Space, Alt+U) stay its own.
TEST_F(Player, KeysInTheLyricsWindowBesideAndFullScreen) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "beside" : "full screen");
        open();
        dlg->show();
        dlg->activateWindow();
        dlg->radlyr[mode]->click();
        settle();
        dlg->btnplay->click();
        settle();
        ASSERT_EQ(dlg->player().state, plplaying);
        ASSERT_NE(dlg->lyrics(), nullptr);
        EXPECT_EQ(dlg->lyrics()->fullscreen(), mode == 2);
        if (mode == 1) {
            EXPECT_NE(QApplication::activeWindow(), dlg->lyrics());
            EXPECT_EQ(dlg->lyrics()->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(QApplication::focusWidget(), dlg->btnstop);
        }
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(dlg->lyrics(), &key);
        settle();
        EXPECT_EQ(dlg->player().state, mode == 2 ? plstopped : plplaying);
        EXPECT_EQ(dlg->lyrics() == nullptr, mode == 2);
        dlg->btnstop->click();
        settle();
        dlg.reset();
    }
}

// The window beside the Player stays whole on the screen, its title bar and frame included.
TEST_F(Player, LyricsWindowBesideFitsOnTheScreen) {
    QWidget owner;
    const QRect scr = QGuiApplication::primaryScreen()->availableGeometry();
    for (QRect at : {QRect(scr.left(), scr.bottom() - 300, 400, 250), QRect(scr.left() + 50, scr.top(), 300, 200),
                     QRect(scr.center().x() - 200, scr.center().y() - 150, 400, 300)}) {
        owner.setGeometry(at);
        const QRect g = Clyrwnd::besides(&owner);
        EXPECT_GE(g.top() - 32, scr.top()) << g.x() << "," << g.y();
        EXPECT_LE(g.bottom() + 8, scr.bottom()) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        EXPECT_GE(g.left(), scr.left());
        EXPECT_LE(g.right(), scr.right());
    }
}

namespace {
int countcolour(const QImage& img, const Crect& r, QRgb c) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, img.width()); ++x)
            if (img.pixel(x, y) == c) ++n;
    return n;
}
}  // namespace

TEST_F(Player, LyricsWindowSingsResizesAndAsksToClose) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    Cevlist list = bldlist(*theapp().song);
    QWidget owner;
    int asked = 0;
    for (bool full : {false, true}) {
        Clyrwnd::Cinit in;
        in.song = "duet.kar";
        in.head = list.head;
        in.division = 96;
        in.full = full;
        in.closereq = [&] { ++asked; };
        Clyrwnd w(&owner, in);
        w.start();
        settle();
        EXPECT_EQ(w.windowTitle(), full ? "Canzio - Lyrics" : "Canzio - Lyrics for duet.kar");
        const QRgb sung = QRgb(0xff000000u | hdcolours.sung), white = qRgb(255, 255, 255);
        EXPECT_EQ(countcolour(w.image(), w.slots[2].rect, sung), 0);
        EXPECT_GT(countcolour(w.image(), w.slots[2].rect, white), 0);
        // Untimed: only the owner's syllables move the page.
        const Cevnode* hel = list.head;
        while (hel && !Clyrpag::issyll(hel)) hel = hel->next;
        ASSERT_NE(hel, nullptr);
        w.onsyll(hel);
        EXPECT_GT(countcolour(w.image(), w.slots[2].rect, sung), 0) << "Hel sung";
        EXPECT_GT(countcolour(w.image(), w.slots[2].rect, white), 0) << "lo not yet";

        asked = 0;
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&w, &click);
        settle();
        EXPECT_EQ(asked, full ? 1 : 0) << "a click asks only in full screen";
        if (!full) {
            // Beside its owner the close button asks.
            QCloseEvent close;
            QApplication::sendEvent(&w, &close);
            settle();
            EXPECT_EQ(asked, 1);
            asked = 0;
        }
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(&w, &key);
        settle();
        EXPECT_EQ(asked, full ? 2 : 0) << "a key asks only in full screen";
        if (!full) {
            w.resize(400, 300);
            settle();
            EXPECT_EQ(w.canvas().height(), 300);
            EXPECT_EQ(w.cellheight(), 300 * 28 / 400);
            EXPECT_GT(countcolour(w.image(), w.slots[2].rect, sung), 0) << "drawn again at the new size";
        }
    }
}

// Six seconds before the first line: the countdown bar runs at once; a timed window follows its
// clock and turns the syllable to the sung colour when the clock passes it.
TEST_F(Player, LyricsWindowBarInAPauseAndTimedByItsClock) {
    Cmidiwriter w(96, 0);
    w.track();
    w.noteon(0, 0, 60, 100);
    w.lyric(96 * 6, "Late");
    w.lyric(48, "comer");
    w.endtrack(96);
    std::string p = dir.file("late.kar");
    ASSERT_TRUE(w.save(p));
    ASSERT_TRUE(setcursong(p));
    Cevlist list = bldlist(*theapp().song);
    QWidget owner;
    double now = 0;
    Clyrwnd::Cinit in;
    in.song = "late.kar";
    in.head = list.head;
    in.division = 96;
    in.clock = [&] { return now; };
    Clyrwnd l(&owner, in);
    l.start();
    EXPECT_EQ(l.state, pagepause);
    settle(150);
    const QRgb sung = QRgb(0xff000000u | hdcolours.sung), white = qRgb(255, 255, 255);
    EXPECT_GT(countcolour(l.image(), l.bar, white), 0) << "the bar shows at once before the first line";
    EXPECT_EQ(countcolour(l.image(), l.slots[2].rect, sung), 0);
    now = 6.2e6;
    settle(50);
    EXPECT_NE(l.state, pagepause);
    EXPECT_EQ(countcolour(l.image(), l.bar, white), 0) << "the bar is gone once the singing starts";
    EXPECT_GT(countcolour(l.image(), l.slots[2].rect, sung), 0);
}

// "None" means no lyrics window at all; "Normal" opens it beside the player, clear of its buttons.
TEST_F(Player, LyricsNoneOpensNoWindowNormalOneBesideThePlayer) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    open();
    dlg->move(40, 40);
    dlg->show();
    Cmsgrec rec;
    dlg->radlyr[0]->click();
    EXPECT_TRUE(dlg->radlyr[0]->isChecked());
    dlg->btnplay->click();
    ASSERT_EQ(dlg->player().state, plplaying) << rec.last();
    settle(300);
    EXPECT_EQ(dlg->lyrics(), nullptr);
    dlg->btnstop->click();
    dlg->radlyr[1]->click();
    dlg->btnplay->click();
    ASSERT_NE(dlg->lyrics(), nullptr);
    EXPECT_FALSE(dlg->lyrics()->frameGeometry().intersects(dlg->frameGeometry()))
        << "lyrics at " << dlg->lyrics()->x() << "," << dlg->lyrics()->y();
    EXPECT_GE(dlg->lyrics()->width(), 240);
    dlg->btnstop->click();
    // Back to None after a play-back with the window, and with the WAVE file as well.
    dlg->loadfile(wave("duet.wav", 44100 * 2));
    for (bool wavemode : {false, true}) {
        (wavemode ? dlg->radwave : dlg->radmidi)->click();
        dlg->radlyr[0]->click();
        dlg->btnplay->click();
        ASSERT_EQ(dlg->player().state, plplaying) << rec.last();
        settle(200);
        EXPECT_EQ(dlg->lyrics(), nullptr) << wavemode;
        dlg->btnstop->click();
    }
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
}

// Key and tempo keys reach the play-back also from the lyrics window, without stopping it; the song
// is offered in that key and tempo when it is opened again, until Reset.
TEST_F(Player, KeyAndTempoWhilePlayingAreKeptForTheSong) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    open();
    dlg->show();
    EXPECT_EQ(dlg->keybox->value(), 0);
    EXPECT_FALSE(dlg->btnreset->isEnabled());
    dlg->btnplay->click();
    ASSERT_NE(dlg->lyrics(), nullptr);
    for (const char* k : {"+", "+", "["}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, k);
        QApplication::sendEvent(dlg->lyrics(), &key);
    }
    settle();
    EXPECT_EQ(dlg->player().state, plplaying);
    EXPECT_EQ(dlg->player().key, 2);
    EXPECT_EQ(dlg->player().speed, 95);
    EXPECT_EQ(dlg->keybox->value(), 2);
    EXPECT_NE(dlg->statetext().toStdString().find("key +2  tempo 95 %"), std::string::npos);
    dlg->btnstop->click();
    dlg.reset();

    open();
    EXPECT_EQ(dlg->keybox->value(), 2);
    EXPECT_EQ(dlg->tempobox->value(), 95);
    EXPECT_EQ(dlg->player().key, 2);
    ASSERT_TRUE(dlg->btnreset->isEnabled());
    dlg->btnreset->click();
    EXPECT_EQ(dlg->keybox->value(), 0);
    EXPECT_EQ(dlg->player().speed, 100);
    dlg.reset();
    open();
    EXPECT_EQ(dlg->player().key, 0);
    EXPECT_EQ(dlg->tempobox->value(), 100);
}

namespace {

// A WAVE file belongs to the song it was made from: after another song is opened the Player starts
// on that song, not on the older song's WAVE under the new lyrics.
TEST_F(Player, AWaveFileGoesWithItsSong) {
    const std::string a = dir.file("a.kar"), b = dir.file("b.kar"), w = dir.file("rendered.wav");
    ASSERT_TRUE(writesong(a));
    ASSERT_TRUE(writesong(b));
    ASSERT_TRUE(writewave(w, 44100));
    ASSERT_TRUE(setcursong(a));
    setcurwave(w, a);
    dlg = std::make_unique<Cplaydlg>();
    EXPECT_TRUE(dlg->player().wavemode);
    dlg.reset();
    ASSERT_TRUE(setcursong(b));
    dlg = std::make_unique<Cplaydlg>();
    EXPECT_FALSE(dlg->player().wavemode);
    EXPECT_TRUE(dlg->radmidi->isChecked());
    EXPECT_TRUE(dlg->radwave->isEnabled());
    dlg.reset();
    // Of unknown origin, a WAVE file of the song's name goes with it.
    setcurwave(dir.file("b.wav"));
    ASSERT_TRUE(writewave(dir.file("b.wav"), 44100));
    dlg = std::make_unique<Cplaydlg>();
    EXPECT_TRUE(dlg->player().wavemode);
}

// The lyrics window in the HD video's colours: each text colour at 7 : 1 or more on its background.
TEST_F(Player, LyricsWindowReadsWell) {
    ASSERT_TRUE(setcursong(song("duet.kar")));
    open();
    dlg->show();
    dlg->btnplay->click();
    ASSERT_NE(dlg->lyrics(), nullptr);
    const Ccanvas& cv = dlg->lyrics()->canvas();
    const uint32_t back = cv.row(0)[0] & 0xffffff;
    EXPECT_EQ(back, hdcolours.back);
    EXPECT_GE(contrast(hdcolours.sung, back), 7.0);
    EXPECT_GE(contrast(hdcolours.unsung, back), 7.0);
    dlg->btnstop->click();
}

}  // namespace

namespace {

// An MP3+G pair in dir: 2 s of tone, graphics that draw a white tile at the top left at 0.6 s on a
// black screen with a blue border. False when ffmpeg cannot make the sound.
bool mkmp3g(Ctmpdir& dir, const std::string& stem) {
    if (!mp3gfix::haveffmpeg() || !mp3gfix::mkmp3(dir.file(stem + ".mp3"), 2.0)) return false;
    const std::vector<uint8_t> cdg = mp3gfix::mkcdg(2.0, {0.6});
    std::ofstream f(dir.file(stem + ".cdg"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(cdg.data()), std::streamsize(cdg.size()));
    return bool(f);
}

// The colour of the picture's point (x, y) (of 300 × 216) as the window shows it, scaled to fit.
QRgb picpx(const QImage& img, double x, double y) {
    const double k = std::min(img.width() / 300.0, img.height() / 216.0);
    const double ox = (img.width() - 300 * k) / 2, oy = (img.height() - 216 * k) / 2;
    return img.pixel(int(ox + x * k), int(oy + y * k));
}
bool white(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }
bool black(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40; }
bool blue(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) > 200; }

}  // namespace

// The lyrics window of an MP3+G shows the picture of its clock's time, as large as it fits, the
// border's colour around it, and again at a new size.
TEST_F(Player, LyricsWindowShowsTheCdgPictureOfItsClock) {
    if (!mkmp3g(dir, "pics")) GTEST_SKIP() << "no ffmpeg to make the sound";
    std::string err;
    ASSERT_TRUE(setcursound(dir.file("pics.cdg"), err)) << err;
    ASSERT_TRUE(curmp3g());
    QWidget owner;
    double now = 0;
    Clyrwnd::Cinit in;
    in.song = "pics.cdg";
    in.mp3g = std::make_shared<Ccdgdec>(theapp().mp3g);
    in.clock = [&] { return now; };
    const double tile[2] = {8.5, 17.5};  // the middle of the tile at row 1, column 1
    {
        Clyrwnd l(&owner, in);
        l.resize(600, 300);
        l.start();
        ASSERT_TRUE(l.pictures());
        auto shows = [&](auto is) { return qtwait([&] { return is(picpx(l.image(), tile[0], tile[1])); }, 2000); };
        EXPECT_TRUE(shows(black)) << "nothing drawn yet";
        now = 0.55e6;
        EXPECT_TRUE(qtwait([&] { return blue(picpx(l.image(), 2, 2)); }, 2000)) << "the border drawn at 57 ms";
        EXPECT_TRUE(blue(l.image().pixel(5, 150))) << "the sides in the border's colour";
        EXPECT_TRUE(black(picpx(l.image(), tile[0], tile[1]))) << "not before its time";
        now = 0.65e6;
        EXPECT_TRUE(shows(white));
        l.resize(300, 500);
        EXPECT_TRUE(qtwait([&] {
            const QImage img = l.image();
            return img.width() == 300 && white(picpx(img, tile[0], tile[1])) && blue(img.pixel(150, 5));
        }, 2000)) << "drawn again at the new size";
    }

    // The next window goes on from the decoding left; one that starts earlier decodes again.
    for (double t : {1.5e6, 0.3e6}) {
        now = t;
        in.start = t;
        Clyrwnd next(&owner, in);
        next.start();
        EXPECT_TRUE(qtwait([&] {
            const QRgb c = picpx(next.image(), tile[0], tile[1]);
            return t > 0.6e6 ? white(c) : black(c);
        }, 2000)) << t;
    }
}

// Played, an MP3+G's sound drives its pictures: the tile comes when the sound heard reaches 0.6 s,
// at the written tempo and faster (shown by the wall clock, it would come 0.3 s late at 150 %).
TEST_F(Player, PlaysAnMp3gWithItsPicturesInStep) {
    if (!mkmp3g(dir, "step")) GTEST_SKIP() << "no ffmpeg to make the sound";
    std::string err;
    ASSERT_TRUE(setcursound(dir.file("step.cdg"), err)) << err;
    for (int speed : {100, 150}) {
        SCOPED_TRACE(speed);
        open();
        dlg->show();
        ASSERT_TRUE(dlg->player().wavemode);
        EXPECT_TRUE(dlg->radlyr[1]->isEnabled());
        EXPECT_TRUE(dlg->radlyr[1]->isChecked());
        dlg->tempobox->setValue(speed);
        dlg->btnplay->click();
        ASSERT_NE(dlg->lyrics(), nullptr);
        ASSERT_TRUE(dlg->lyrics()->pictures());
        double first = -1, lastblack = -1;
        qtwait([&] {
            const double h = dlg->player().heard();
            const QRgb c = picpx(dlg->lyrics()->image(), 8.5, 17.5);
            if (white(c) && first < 0) first = h;
            if (black(c)) lastblack = h;
            return first >= 0;
        }, 5000);
        // Between the last look at the screen without it and the first with it: a stall of this
        // thread only widens that span, while a late tile shows as a screen still without it.
        EXPECT_GE(first, 0.6e6) << "the tile before its time";
        EXPECT_LT(lastblack, 0.6e6 + 200000) << "the tile late";
        EXPECT_GT(lastblack, 0.3e6) << "the screen before the tile";
        dlg->btnstop->click();
        EXPECT_EQ(dlg->lyrics(), nullptr);
        dlg.reset();
    }
}
