// Renders the main window and every dialog to PNG files: canzio_shots OUTDIR [SONG.kar]
// With --icons DIR it writes the program icon in the sizes of the desktop's icon theme instead.
#include <functional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/app.h"
#include "app/avimak.h"
#include "app/aumixdlg.h"
#include "app/icons.h"
#include "app/lyrexdlg.h"
#include "app/lyrwnd.h"
#include "app/maindlg.h"
#include "app/midcnv.h"
#include "app/mp3cnv.h"
#include "app/mpgcnv.h"
#include "app/playdlg.h"
#include "app/propdlg.h"
#include "app/recdlg.h"
#include "app/singcoach.h"
#include "app/singview.h"
#include "app/setdlg.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "platform/sysinfo.h"

namespace {

QString outdir;

void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void save(QWidget* w, const char* name) {
    w->show();
    settle();
    w->grab().save(outdir + "/" + name + ".png");
}

// A dialog at work is grabbed at once: the work would run on while the window settles.
void grabnow(QWidget* w, const char* name) { w->grab().save(outdir + "/" + name + ".png"); }

// Waits until the bar stands part way (a third or more of it), at most a minute.
bool partway(QProgressBar* bar) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        QApplication::processEvents();
        QThread::msleep(5);
        if (bar->value() - bar->minimum() >= (bar->maximum() - bar->minimum()) / 3) return true;
    }
    return false;
}

// Waits (at most ms) until the lyrics window of the player or recorder shows a line partly sung.
template <class Cdlg>
bool halfsung(Cdlg& dlg, int ms) {
    for (int t = 0; t < ms; t += 10) {
        QApplication::processEvents();
        QThread::msleep(10);
        Clyrwnd* l = dlg.lyrics();
        if (!l || l->state < 0 || l->state > 3 || !l->cursyl) continue;
        const Cslot& s = l->slots[l->state];
        if (s.state != slotsing || s.sylls.size() < 4) continue;
        size_t sung = 0;
        while (sung < s.sylls.size() && s.sylls[sung].node->time <= l->cursyl->time) ++sung;
        if (sung * 2 >= s.sylls.size() && sung < s.sylls.size()) return true;
    }
    return false;
}

void waitfor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

// The four tools, each ready and then at work: the song to WAVE, the WAVE to AVI, the AVI to MPEG
// and the WAVE to MP3. Each work is stopped part way; the next one uses what it left.
void toolshots(const std::string& work) {
    Capp& app = theapp();
    setcuravi(work + "/demo.avi");
    {
        Cmidcnv dlg;
        save(&dlg, "midiconverter");
        dlg.convert();
        if (partway(dlg.bar)) grabnow(&dlg, "midiconverter-working");
        dlg.abortwork();
        waitfor([&] { return !dlg.conv.running(); });
        dlg.hide();
    }
    {
        Cavimak dlg;
        save(&dlg, "avimaker");
        dlg.startjob();
        if (partway(dlg.bar)) grabnow(&dlg, "avimaker-working");
        dlg.stopjob();
        waitfor([&] { return dlg.state != Cavimak::running; });
        dlg.hide();
    }
    {
        Cmpgcnv dlg;
        dlg.dropfiles({QString::fromStdString(work + "/demo.mpg")});
        save(&dlg, "mpegconverter");
        dlg.convert();
        if (partway(dlg.bar)) grabnow(&dlg, "mpegconverter-working");
        dlg.abortwork();
        waitfor([&] { return dlg.last.started; });
        dlg.hide();
    }
    {
        Cmp3cnv dlg;
        dlg.dropfiles({QString::fromStdString(app.wavepath)});
        dlg.dropfiles({QString::fromStdString(work + "/demo.mp3")});
        save(&dlg, "mp3converter");
        dlg.convert();
        if (partway(dlg.bar)) grabnow(&dlg, "mp3converter-working");
        dlg.abortwork();
        waitfor([&] { return dlg.convbtn->isEnabled(); });
        dlg.hide();
    }
}

// The player while it plays the song (CANZIO_AUDIO=null keeps it silent), its lyrics window with a
// line half sung, then full screen.
void shootplayer(QWidget* owner) {
    Cplaydlg dlg(owner);
    if (dlg.radmidi->isEnabled() && !dlg.radmidi->isChecked()) dlg.radmidi->click();
    dlg.radlyr[1]->click();
    dlg.bar->setValue(2500);
    dlg.show();
    settle();
    dlg.btnplay->click();
    halfsung(dlg, 20000);
    dlg.grab().save(outdir + "/player.png");
    if (Clyrwnd* l = dlg.lyrics()) {
        l->grab().save(outdir + "/lyrics.png");
        // Both windows where they stand on the screen: the lyrics beside the player.
        const QRect r = dlg.frameGeometry().united(l->frameGeometry());
        if (QScreen* scr = dlg.screen())
            scr->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(outdir + "/player-and-lyrics.png");
    }
    dlg.btnstop->click();
    dlg.radlyr[2]->click();
    dlg.bar->setValue(2500);
    dlg.btnplay->click();
    halfsung(dlg, 20000);
    if (Clyrwnd* l = dlg.lyrics()) l->grab().save(outdir + "/lyrics-fullscreen.png");
    dlg.btnstop->click();
}

// The recorder while it records with the song playing and its lyrics window beside it; the take
// goes to a folder of its own.
void shootrecorder(QWidget* owner) {
    QTemporaryDir tmp;
    Crecdlg dlg(owner);
    dlg.rec().settake(ss(tmp.filePath("take1.wav")));
    if (dlg.kindbtn[1]->isEnabled() && !dlg.kindbtn[1]->isChecked()) dlg.kindbtn[1]->click();
    dlg.lyrbtn[1]->click();
    dlg.show();
    settle();
    dlg.startbtn->click();
    halfsung(dlg, 20000);
    if (Clyrwnd* l = dlg.lyrics()) {
        QPixmap rp = dlg.grab();
        l->resize(rp.height() * 16 / 9, rp.height());
        settle();
        QPixmap lp = l->grab();
        QPixmap both(rp.width() + 12 + lp.width(), std::max(rp.height(), lp.height()));
        both.fill(Qt::transparent);
        QPainter p(&both);
        p.drawPixmap(0, 0, rp);
        p.drawPixmap(rp.width() + 12, 0, lp);
        p.end();
        both.save(outdir + "/recorder.png");
    }
    dlg.stopbtn->click();
    // The Sing window beside the Recorder, where they stand on the screen, while a take runs.
    dlg.lyrbtn[0]->click();
    dlg.singbtn->click();
    settle();
    dlg.startbtn->click();
    for (int i = 0; i < 20; ++i) settle();
    if (dlg.singing()) {
        const QRect r = dlg.frameGeometry().united(dlg.singing()->window()->frameGeometry());
        if (QScreen* scr = dlg.screen())
            scr->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(outdir + "/recorder-and-sing.png");
    }
    dlg.stopbtn->click();
    dlg.reject();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc < 2) return 2;
    if (QString(argv[1]) == "--icons" && argc > 2) {
        QDir().mkpath(argv[2]);
        for (int s : {16, 32, 48, 64, 128, 256})
            apppixmap(s).save(QString("%1/canzio-%2.png").arg(argv[2]).arg(s));
        return 0;
    }
    outdir = argv[1];
    QDir().mkpath(outdir);

    // The toolbar images enlarged, to judge them.
    QPixmap sheet(nimg * 40, 40);
    sheet.fill(Qt::white);
    {
        QPainter p(&sheet);
        for (int i = 0; i < nimg; ++i) p.drawPixmap(i * 40 + 4, 4, toolicon(static_cast<toolimg>(i)).pixmap(32, 32));
    }
    sheet.save(outdir + "/toolbar-images.png");
    QApplication::setWindowIcon(appicon());

    Capp& app = theapp();
    app.progdir = plat::progdir();
    loadsettings(app.settings, app.progdir);

    Cmaindlg win;
    if (argc > 2) win.openpath(argv[2]);
    win.openpath(app.settings.workdir + "/demo.wav");
    save(&win, "main");

    // The Tools menu open over the window, grabbed from the screen.
    QMenu* tools = win.menuBar()->actions().at(1)->menu();
    tools->popup(win.mapToGlobal(win.menuBar()->actionGeometry(win.menuBar()->actions().at(1)).bottomLeft()));
    settle();
    // Window and menu composed on a transparent canvas, so no bare screen shows around them.
    QRect wr = win.geometry(), mr = tools->geometry(), r = wr.united(mr);
    QPixmap both(r.size());
    both.fill(Qt::transparent);
    {
        QPainter p(&both);
        p.drawPixmap(wr.topLeft() - r.topLeft(), win.grab());
        p.drawPixmap(mr.topLeft() - r.topLeft(), tools->grab());
    }
    both.save(outdir + "/main-tools-menu.png");
    tools->hide();

    {
        Coptdlg dlg(app.settings, app.progdir, &win);
        save(&dlg, "options");
    }
    {
        Ceffdlg dlg(app.settings, &win);
        save(&dlg, "effects");
    }
    {
        Cmixdlg dlg(chaninfo(), &win);
        save(&dlg, "midimixer");
    }
    {
        Cpropdlg dlg(&win);
        save(&dlg, "properties");
    }
    if (app.song) {
        Clyrexdlg dlg(*app.song, &win);
        save(&dlg, "exportlyrics");
    }
    if (app.song) shootplayer(&win);
    {
        // The rendered song and three takes, the second take lined up a little later.
        const char* names[] = {"mix.wav", "song.wav", "voice.wav", "voice2.wav", "choir.wav"};
        Cmixer& m = audiomixer();
        for (int i = 0; i < nslots; ++i) {
            std::string p = app.settings.workdir + "/" + names[i];
            if (i > 0) {
                Cwavfil w(p);
                if (w.openwr()) {
                    for (int f = 0; f < 44100 * (10 + i); ++f) w.putfrm(int16_t(f % 2000), int16_t(f % 2000));
                    w.closewr(false, 0);
                }
            }
            m.setfile(i, p);
        }
        m.setoffset(2, -1250000);
        m.setoffset(0, 2000000);
        m.setpan(3, 3);
        m.setpan(4, 7);
        Caumixdlg dlg(&win);
        save(&dlg, "audiomixer");
        for (int i = 1; i < nslots; ++i) std::remove(m.slot[i].path.c_str());
        m.reset();
    }
    if (app.song) shootrecorder(&win);
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    // The tools at work need the song, the bank and the encoders of the program folder.
    if (argc > 2 && theapp().song) {
        QDir().mkpath(outdir + "/work");
        app.progdir = CANZIO_BINDIR;
        loadsettings(app.settings, app.progdir);
        app.settings.workdir = ss(outdir) + "/work";
        app.wave.reset();  // the converter names it after the song
        toolshots(app.settings.workdir);
        QDir(outdir + "/work").removeRecursively();
        for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    }

    // The About box is built inside its command; grab it once it is up.
    QTimer::singleShot(300, [] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            w->grab().save(outdir + "/about.png");
            w->close();
        }
    });
    win.action(Cmaindlg::cmdabout)->trigger();
    return 0;
}
