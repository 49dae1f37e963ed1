// The one QApplication of a GUI test program, on the offscreen platform unless told otherwise.
#pragma once
#include <cstdlib>

#include <QApplication>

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
