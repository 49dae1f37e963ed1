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
#include "app/aumixdlg.h"
#include "app/icons.h"
#include "app/maindlg.h"
#include "app/propdlg.h"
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
