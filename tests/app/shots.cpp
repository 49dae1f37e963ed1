// Renders the main window and every dialog to PNG files: canzio_shots OUTDIR [SONG.kar]
// With --icons DIR it writes the program icon in the sizes of the desktop's icon theme instead.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "app/app.h"
#include "app/icons.h"
#include "app/maindlg.h"
#include "app/propdlg.h"
#include "app/lyrwnd.h"
#include "app/recdlg.h"
#include "app/setdlg.h"
#include "midi/chaninfo.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "platform/pcm.h"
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
    if (argc > 2) {
        // The Recorder while it records the song with its lyrics window (null devices: no sound).
        setenv("CANZIO_AUDIO", "null", 1);
        win.openpath(argv[2]);
        Crecdlg dlg(&win);
        dlg.show();
        dlg.start();
        // Until the first lines are being sung.
        double sing = 0;
        if (const Cmidfil* mf = theapp().song.get()) {
            std::vector<const Cmidev*> lyr = lyricevents(*mf);
            if (lyr.size() > 8) sing = ticktime(*mf, lyr[8]->time);
        }
        for (int i = 0; i < 600 && dlg.lyrics() && dlg.rec().position < sing; ++i) settle();
        if (Clyrwnd* l = dlg.lyrics()) {
            l->resize(480, 270);
            settle();
            QPixmap rp = dlg.grab(), lp = l->grab();
            QPixmap both(rp.width() + 12 + lp.width(), std::max(rp.height(), lp.height()));
            both.fill(Qt::transparent);
            QPainter p(&both);
            p.drawPixmap(0, 0, rp);
            p.drawPixmap(rp.width() + 12, 0, lp);
            p.end();
            both.save(outdir + "/recorder.png");
        }
        dlg.stop();
        dlg.reject();
    }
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
