#include "app/waveplay.h"

#include "app/dlgkit.h"
#include "audio/wavfil.h"

class Cwaveplay::Cimpl {};

Cwaveplay::Cwaveplay(QObject* t, progfn p, endfn e) : target(t), prog(std::move(p)), end(std::move(e)) {}
Cwaveplay::~Cwaveplay() = default;

bool Cwaveplay::start(const std::string&, const std::string&) {
    warnbox("The Wave output device is not ready. Possible causes:\n1) There is another application using the "
            "device\n2) Your computer doesn't have sound output capabilities",
            "Wave output busy");
    return false;
}

void Cwaveplay::stop() {}
