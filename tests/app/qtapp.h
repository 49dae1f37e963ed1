// The one QApplication of a GUI test program, on the offscreen platform unless told otherwise.
#pragma once
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <string>

#include "app/app.h"
#include "base/settings.h"

inline QApplication& qapp() {
    static int argc = 1;
    static char name[] = "canzio-test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Runs the window thread's events until done() holds (true) or ms have passed (false).
inline bool qtwait(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// The application of a dialog test, with its program folder and settings from dir (a fresh
// folder: the defaults).
inline Capp& appin(const std::string& dir) {
    qapp();
    Capp& a = theapp();
    a.progdir = dir;
    loadsettings(a.settings, a.progdir);
    return a;
}
