// The lyrics on screen, in a resizable tool window or full screen, for the player and the recorder.
// The page is drawn into the same canvas and with the same font as the video (anti-aliased here) and
// the window shows its canvas. Timed windows follow a clock their owner hands them (the WAVE file's
// heard position); untimed ones move only with the syllables their owner passes to onsyll().
// For an MP3+G the window shows its CD+G pictures instead, as large as it is, at the sound's time.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QWidget>

#include "video/lyrcanv.h"

class QTimer;
class Ccdgfeed;
struct Ccdgdec;

class Clyrwnd : public QWidget, public Clyrcanv {
public:
    struct Cinit {
        std::string song;    // the song's file name, for the title
        Cevnode* head = nullptr;
        uint16_t division = 0;
        double start = 0;    // µs into the song where the page starts
        bool full = false;   // full screen
        // Timed: µs of the song now heard; the page follows it. Empty: untimed.
        std::function<double()> clock;
        // Asked (queued to the owner's thread) on a key press, the close button and, in full screen,
        // a mouse click; the owner decides.
        std::function<void()> closereq;
        // A key the owner takes instead (the key and tempo keys of the player): true when taken.
        std::function<bool(QKeyEvent*)> keyreq;
        // The speed the song plays at now (1: as written): the pauses' countdown runs at it.
        std::function<double()> speed;
        // An MP3+G: its pictures at clock()'s time (head and division are not used), decoded on
        // from where the owner's last window left them.
        std::shared_ptr<Ccdgdec> mp3g;
    };
    Clyrwnd(QWidget* owner, Cinit init);
    // Where a window (not full-screen) goes: half the screen's size, beside owner on the side with
    // the most room (made smaller to fit), or on another screen; never over owner's buttons.
    static QRect besides(QWidget* owner);
    ~Clyrwnd() override;

    // Shows the window (normal or full screen) and starts the clock of a timed window.
    void start();

    // For screenshots and tests: the page as shown.
    QImage image() const;
    bool fullscreen() const { return full; }
    bool pictures() const { return feed != nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

    void drawslot(int i) override;
    void wipeslot(int i) override;
    uint32_t nowms() override;
    void pausebegins() override;
    void lyricsend() override;
    void syllinpause() override;

private:
    void pausetick();
    void clocktick();
    void drawbar();
    void repaintall();
    void askclose();
    void giveback();
    QRect qrect(const Crect& r) const;

    Cinit in;
    bool full;
    bool nodraw = true;
    QTimer* pausetimer = nullptr;
    QTimer* clocktimer = nullptr;
    // The song's clock in ms: the steady clock at the speed the song plays at.
    double songms = 0;
    uint32_t lastms = 0;
    std::unique_ptr<Ccdgfeed> feed;
    QImage pic;  // the latest CD+G picture, scaled; its border colour around it
    uint32_t picborder = 0;
    double pict = 0;
    void takepic();
};
