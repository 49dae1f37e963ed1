// Renders the main window and every dialog to PNG files: canzio_shots OUTDIR [SONG.kar]
// With --icons DIR it writes the program icon in the sizes of the desktop's icon theme instead.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/app.h"
#include "app/icons.h"
#include "app/lyrwnd.h"
#include "app/maindlg.h"
#include "app/playdlg.h"
#include "app/propdlg.h"
#include "app/recdlg.h"
#include "app/setdlg.h"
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
    if (Clyrwnd* l = dlg.lyrics()) l->grab().save(outdir + "/lyrics.png");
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
    if (app.song) shootplayer(&win);
    if (app.song) shootrecorder(&win);
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();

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
