// The Sing view: the melody's notes as bars on a scrolling staff (time left to right, pitch up),
// the syllables under them, the singer's pitch as a line over them, and after a take the score
// with each line's rating. It only draws what the singing work reports.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QRectF>
#include <QWidget>

#include "sing/score.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTimer;

class Csingview : public QWidget {
public:
    explicit Csingview(QWidget* parent = nullptr);
    // Not owned; they must stay while shown (null: none).
    void setsheet(const Csheet* sh);
    void setnow(double us);
    // The singer's pitch: frame k sung at the song's Cpitchtrack::time(k) - shift.
    void setpitch(const Cpitchtrack* tr, double shift, level lev);
    void setscore(const Cscore* s);
    double now() const { return at; }

    // The notes drawn by the last paint (index into the sheet's notes) and their bars.
    const std::vector<std::pair<size_t, QRectF>>& drawn() const { return bars; }
    static const QColor barcolour, oncolour, offcolour;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const Csheet* sh = nullptr;
    const Cpitchtrack* tr = nullptr;
    const Cscore* sc = nullptr;
    double at = 0, shift = 0;
    level lev = level::medium;
    std::vector<std::pair<size_t, QRectF>> bars;
};

// The view in a window of its own, beside the Recorder or the Player; tick runs every 30 ms while
// it is shown (to bring the time and the pitch up to date).
class Csingwnd : public QDialog {
public:
    Csingwnd(QWidget* parent, bool scoring);
    Csingview* view = nullptr;
    QLabel* status = nullptr;
    QComboBox* difficulty = nullptr;
    QPlainTextEdit* table = nullptr;  // the take's score, line by line (hidden until there is one)
    std::function<void()> tick;
    level lev() const;
    // Moves (and if need be shrinks) the window to the side of owner with the most room on its
    // screen, so that it never covers owner's controls.
    void beside(const QWidget* owner);

private:
    QTimer* timer = nullptr;
};
