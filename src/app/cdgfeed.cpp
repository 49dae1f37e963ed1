/*
 * Decodes an MP3+G's CD+G pictures on a thread of each feed's own and hands scaled images to a Qt
 * object. want records the wanted moment and size and wakes run. run advances the shared Ccdgdec
 * to that moment (starting over when the sound goes back), then builds and scales a picture. It
 * does so at most every 20 ms, unless the size changed. The picture is stored as latest, and ready
 * is posted once until take clears posted. All fields handed between the threads are guarded by
 * mx.
 */
#include "app/cdgfeed.h"

#include <algorithm>
#include <chrono>

#include <QMetaObject>
#include <QObject>

#include "song/song.h"
#include "work/cdgmp4.h"

namespace {
// Pictures made for the window at most this often: drawing packets can come 300 a second, and
// scaling each one to a full screen would keep a core busy for pictures nobody sees.
constexpr auto picevery = std::chrono::milliseconds(20);
}  // namespace

Ccdgdec::Ccdgdec(std::shared_ptr<const Csong> s) : song(std::move(s)) {}
Ccdgdec::~Ccdgdec() = default;

Ccdgfeed::Ccdgfeed(std::shared_ptr<Ccdgdec> d, QObject* t, std::function<void()> r)
    : dec(std::move(d)), target(t), ready(std::move(r)) {
    th = std::thread([this] { run(); });
}

// quit is set under the lock so the waiting thread cannot miss it; the join ends the thread before
// the members it uses are destroyed.
Ccdgfeed::~Ccdgfeed() {
    {
        std::lock_guard<std::mutex> lk(mx);
        quit = true;
    }
    cv.notify_one();
    th.join();
}

void Ccdgfeed::want(double t, QSize size) {
    {
        std::lock_guard<std::mutex> lk(mx);
        wantt = t;
        wantsz = size;
        asked = true;
    }
    cv.notify_one();
}

bool Ccdgfeed::take(QImage& img, uint32_t& border) {
    std::lock_guard<std::mutex> lk(mx);
    // posted is cleared even when nothing waits, so the next picture posts ready again.
    posted = false;
    if (!fresh) return false;
    fresh = false;
    img = std::move(latest);
    latest = QImage();
    border = latestborder;
    return true;
}

void Ccdgfeed::run() {
    Ccdgdec& d = *dec;
    // Only the first feed on a decoder opens it; later feeds go on from d.done. ok also needs a
    // song.
    if (!d.pics) {
        d.pics = std::make_unique<Ccdgpics>();
        d.ok = d.song && d.pics->open(d.song->cdg);
        d.done = -1;
    }
    bool owe = true;  // the picture changed since the last one made
    QSize madesz;
    // Set one period back, so the first picture is not held back by the rate limit.
    auto lastmade = std::chrono::steady_clock::now() - picevery;
    QImage src(Ccdgpics::width, Ccdgpics::height, QImage::Format_RGB32);
    std::unique_lock<std::mutex> lk(mx);
    for (;;) {
        // Only the latest request counts: requests that come in while a picture is being made
        // overwrite one another. The lock is released while decoding, so want and take do not wait
        // for it.
        cv.wait(lk, [this] { return quit || asked; });
        if (quit) return;
        asked = false;
        const double t = wantt;
        const QSize sz = wantsz;
        lk.unlock();
        if (d.ok) {
            // The sound went back (a seek before the last window's end): from the start again.
            if (t < d.done) {
                d.ok = d.pics->open(d.song->cdg);
                d.done = -1;
                owe = true;
            }
            // When at reports a change, a new picture is owed.
            if (d.ok && d.pics->at(t)) owe = true;
            d.done = std::max(d.done, t);
        }
        QImage img;
        uint32_t border = 0;
        const auto now = std::chrono::steady_clock::now();
        // A picture is made when one is owed and 20 ms have passed, or when the size differs from
        // the last one made; a zero width or height makes none.
        if (d.ok && ((owe && now - lastmade >= picevery) || sz != madesz) && sz.width() > 0 && sz.height() > 0) {
            const std::vector<uint32_t>& p = d.pics->picture();
            for (int32_t y = 0; y < Ccdgpics::height; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(src.scanLine(y));
                for (int32_t x = 0; x < Ccdgpics::width; ++x) row[x] = 0xff000000u | p[size_t(y) * Ccdgpics::width + size_t(x)];
            }
            img = src.scaled(sz, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // The top-left pixel is taken as the border colour.
            border = p[0];
            madesz = sz;
            owe = false;
            lastmade = now;
        }
        lk.lock();
        if (img.isNull()) continue;
        latest = std::move(img);
        latestborder = border;
        fresh = true;
        // Only one ready call is queued at a time; pictures made before take runs just replace
        // latest.
        if (!posted) {
            posted = true;
            QMetaObject::invokeMethod(target, ready, Qt::QueuedConnection);
        }
    }
}
