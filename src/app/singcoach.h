// The Sing view's driver: the sheet of the song as it is played (key and tempo), the live pitch the
// Recorder feeds, and the score of a take when it ends (kept beside the take, and counted again when
// the difficulty changes). Without a recorder it is the Player's practice view.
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
    // rec null: practice (no pitch, no score). clock: the song's written time now in µs; played:
    // how the song is played now (practice; the recorder says it itself).
    Csingcoach(QWidget* parent, Crecorder* rec, std::function<double()> clock,
               std::function<Cplayed()> played = nullptr);
    ~Csingcoach();
    // The song's sheet; false (and the view says so) when it has no melody to sing.
    bool load(const Cmidfil& song);
    // Shown beside its owner, never over it.
    void show();
    // The take ended: its score from the pitch tracked while recording, shown and saved.
    void ended();
    Csingwnd* window() const { return wnd.get(); }
    const Cscore* score() const { return scored ? &sc : nullptr; }
    const Csheet& sheet() const { return sh; }
    const std::string& problem() const { return why; }

private:
    void tick();
    void follow();
    void rescore();
    QWidget* owner;
    Crecorder* rec;
    std::function<double()> clock;
    std::function<Cplayed()> how;
    std::unique_ptr<Csingwnd> wnd;
    std::unique_ptr<Clivepitch> live;
    Csheet written, sh;
    bool loaded = false, scored = false;
    Cscore sc;
    Cpitchtrack took;  // the take's pitch on the song's time line
    std::string takepath, songpath;
    std::string why;
};
