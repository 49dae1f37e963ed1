// The CD+G pictures of an MP3+G for a window, decoded on a thread of their own: the window says
// which moment of the sound it shows and how large; the picture of that moment comes back scaled
// to fit (its shape kept), and the window is told that one waits.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QImage>
#include <QSize>

struct Csong;
class QObject;
class Ccdgpics;

// How far the pictures of a song were decoded, kept by the owner of the windows between them (a
// pause, a seek onwards), so that the next window goes on from there. One feed at a time uses it.
struct Ccdgdec {
    explicit Ccdgdec(std::shared_ptr<const Csong> s);
    ~Ccdgdec();
    std::shared_ptr<const Csong> song;
    std::unique_ptr<Ccdgpics> pics;  // made by the first feed
    bool ok = false;
    double done = -1;  // µs decoded to
};

class Ccdgfeed {
public:
    // dec: an MP3+G's decoding; ready runs on target's thread when a new picture waits. target owns
    // this feed (it outlives the thread).
    Ccdgfeed(std::shared_ptr<Ccdgdec> dec, QObject* target, std::function<void()> ready);
    ~Ccdgfeed();
    Ccdgfeed(const Ccdgfeed&) = delete;
    Ccdgfeed& operator=(const Ccdgfeed&) = delete;

    // µs of the sound now heard, and the size to fill; returns at once. Asked on (as a window's
    // clock does), a picture owed for a moment comes with a later call.
    void want(double t, QSize size);
    // The picture that waits (taken away), and the colour of its border for the room around it;
    // false when none waits.
    bool take(QImage& img, uint32_t& border);

private:
    void run();

    std::shared_ptr<Ccdgdec> dec;
    QObject* target;  // outlives this
    std::function<void()> ready;
    std::mutex mx;
    std::condition_variable cv;
    bool quit = false, asked = false, posted = false, fresh = false;
    double wantt = 0;
    QSize wantsz;
    QImage latest;
    uint32_t latestborder = 0;
    std::thread th;
};
