// Plays a WAVE file through the wave output device for the converters' Play buttons: the file's
// checks and boxes, the device's notifications on the window thread, the position as it plays.
#pragma once
#include <functional>
#include <memory>
#include <string>

class QObject;
class Cwavfil;

class Cwaveplay {
public:
    // On the window thread of target: the position and the total (µs) after each buffer, and the end.
    using progfn = std::function<void(double posus, double totalus)>;
    using endfn = std::function<void()>;
    Cwaveplay(QObject* target, progfn prog, endfn end);
    ~Cwaveplay();

    // Opens the file and starts play-back on the device of the settings. False, after the box,
    // when the file is unreadable or empty or the device cannot be opened; what names the file to
    // make again in those boxes ("the Midi/Kar file", "the MP3 file").
    bool start(const std::string& path, const std::string& what);
    void stop();
    bool playing() const { return wav != nullptr; }

private:
    class Cimpl;
    std::unique_ptr<Cimpl> impl;
    QObject* target;
    progfn prog;
    endfn end;
    std::unique_ptr<Cwavfil> wav;
    double total = 0;
};
