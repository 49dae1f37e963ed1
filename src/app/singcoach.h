// The Sing view's driver: the sheet of the song, the live pitch the Recorder feeds, and the score
// of a take when it ends (kept beside the take). Without a recorder it is the Player's practice view.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "sing/livepitch.h"
#include "sing/score.h"

class Cmidfil;
class Crecorder;
class Csingwnd;
class QWidget;

class Csingcoach {
public:
    // rec null: practice (no pitch, no score). clock: the song's time now in µs.
    Csingcoach(QWidget* parent, Crecorder* rec, std::function<double()> clock);
    ~Csingcoach();
    // The song's sheet; false (and the view says so) when it has no melody to sing.
    bool load(const Cmidfil& song);
    void show();
    // The take ended: its score from the pitch tracked while recording, shown and saved.
    void ended();
    Csingwnd* window() const { return wnd.get(); }
    const Cscore* score() const { return scored ? &sc : nullptr; }
    const std::string& problem() const { return why; }

private:
    void tick();
    Crecorder* rec;
    std::function<double()> clock;
    std::unique_ptr<Csingwnd> wnd;
    std::unique_ptr<Clivepitch> live;
    Csheet sh;
    bool loaded = false, scored = false;
    Cscore sc;
    Cpitchtrack took;  // the take's pitch on the song's time line
    std::string why;
};
