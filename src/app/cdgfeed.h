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

class Ccdgfeed {
public:
    // song: an MP3+G as read; ready runs on target's thread when a new picture waits. target owns
    // this feed (it outlives the thread).
    Ccdgfeed(std::shared_ptr<const Csong> song, QObject* target, std::function<void()> ready);
    ~Ccdgfeed();
    Ccdgfeed(const Ccdgfeed&) = delete;
    Ccdgfeed& operator=(const Ccdgfeed&) = delete;

    // µs of the sound now heard, and the size to fill; returns at once.
    void want(double t, QSize size);
    // The picture that waits (taken away), and the colour of its border for the room around it;
    // false when none waits.
    bool take(QImage& img, uint32_t& border);

private:
    void run();

    std::shared_ptr<const Csong> song;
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
