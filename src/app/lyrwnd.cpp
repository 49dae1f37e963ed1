#include "app/lyrwnd.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "app/app.h"
#include "app/cdgfeed.h"
#include "platform/timer.h"

namespace {
constexpr int pausems = 50;  // the pause timer's tick
constexpr int clockms = 5;   // how often a timed window looks at its clock

QSize screensize(QWidget* owner) {
    QScreen* s = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1024, 768);
}
}  // namespace

Clyrwnd::Clyrwnd(QWidget* owner, Cinit init)
    : QWidget(owner, init.full ? Qt::Window | Qt::FramelessWindowHint
                               : Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                     Qt::WindowDoesNotAcceptFocus),
      Clyrcanv(init.division, init.full ? screensize(owner).width() : besides(owner).width(),
               init.full ? screensize(owner).height() : besides(owner).height(), true),
      in(std::move(init)),
      full(in.full) {
    // The HD video's colours: light text on dark teal, every text colour at 7 : 1 and more.
    Clyrcols cols = hdcolours;
    cols.edgew = 0;
    setcolours(cols);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Beside its owner the window only shows: the keys stay with the owner's buttons (its Space and
    // Alt+U); full screen it covers the owner, and any key or click ends it.
    setFocusPolicy(full ? Qt::StrongFocus : Qt::NoFocus);
    if (!full) setAttribute(Qt::WA_ShowWithoutActivating);
    const QSize scr = screensize(owner);
    if (full) {
        setWindowTitle("Canzio - Lyrics");
        setCursor(Qt::BlankCursor);
        setGeometry(0, 0, scr.width(), scr.height());
    } else {
        setWindowTitle(qs("Canzio - Lyrics for " + in.song));
        setGeometry(besides(owner));
    }
    pausetimer = new QTimer(this);
    pausetimer->setTimerType(Qt::PreciseTimer);
    pausetimer->setInterval(pausems);
    QObject::connect(pausetimer, &QTimer::timeout, this, [this] { pausetick(); });
    clocktimer = new QTimer(this);
    clocktimer->setTimerType(Qt::PreciseTimer);
    clocktimer->setInterval(clockms);
    QObject::connect(clocktimer, &QTimer::timeout, this, [this] { clocktick(); });

    if (in.mp3g) {
        feed = std::make_unique<Ccdgfeed>(in.mp3g, this, [this] { takepic(); });
        pict = in.start > 0 ? in.start : 0;
        feed->want(pict, size());
        return;
    }
    nodraw = true;
    seek(in.head, in.start > 0 ? in.start : 0);
    advance();
    nodraw = false;
    repaintall();
}

void Clyrwnd::takepic() {
    if (feed && feed->take(pic, picborder)) update();
}

QRect Clyrwnd::besides(QWidget* owner) {
    QScreen* s = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    constexpr int gap = 8;
    constexpr int minw = 240, minh = 135, titleh = 32, border = 8;
    // The place given is the page's; the window's title bar goes above it and its frame around it,
    // and all of it stays on the screen.
    const QRect area = (s ? s->availableGeometry() : QRect(0, 0, 1024, 768)).adjusted(0, titleh, 0, -border);
    const QSize want(area.width() / 2, area.height() / 2);
    if (!owner) return QRect(area.topLeft() + QPoint(area.width() / 4, area.height() / 4), want);
    // The frame's edges; a window not shown yet has only its contents' geometry.
    const QRect o = owner->isVisible() ? owner->frameGeometry() : owner->geometry();
    const int right = area.right() - o.right() - gap, left = o.left() - area.left() - gap;
    const int below = area.bottom() - o.bottom() - gap - titleh, above = o.top() - area.top() - gap;
    auto clampy = [&](int h) { return std::clamp(o.top(), area.top(), std::max(area.top(), area.bottom() + 1 - h)); };
    auto clampx = [&](int w) { return std::clamp(o.left(), area.left(), std::max(area.left(), area.right() + 1 - w)); };
    // Keeps the page's shape (16:9 or the screen's) while shrinking to the room there is.
    auto fit = [&](int w, int h) {
        const double k = std::min({1.0, double(w) / want.width(), double(h) / want.height()});
        return QSize(int(want.width() * k), int(want.height() * k));
    };
    QSize side = fit(std::max(right, left), area.height());
    QSize vert = fit(area.width(), std::max(below, above));
    if (side.width() >= minw && side.width() * side.height() >= vert.width() * vert.height()) {
        const int x = right >= left ? o.right() + 1 + gap : o.left() - gap - side.width();
        return QRect(QPoint(x, clampy(side.height())), side);
    }
    if (vert.height() >= minh) {
        // The window's own title bar sits above the place given to it.
        const int y = below >= above ? o.bottom() + 1 + gap + titleh : o.top() - gap - vert.height();
        return QRect(QPoint(clampx(vert.width()), y), vert);
    }
    // No room beside it on this screen: the middle of another one.
    for (QScreen* other : QGuiApplication::screens())
        if (other != s) {
            const QRect a = other->availableGeometry();
            return QRect(a.topLeft() + QPoint(a.width() / 4, a.height() / 4), QSize(a.width() / 2, a.height() / 2));
        }
    // One small screen with no room anywhere: its bottom half, the dialog left to be moved.
    return QRect(QPoint(clampx(want.width()), area.bottom() + 1 - want.height()), want);
}

Clyrwnd::~Clyrwnd() {
    pausetimer->stop();
    clocktimer->stop();
    feed.reset();
}

void Clyrwnd::start() {
    if (full) {
        showFullScreen();
        raise();
        activateWindow();
        setFocus();
    } else {
        show();
        giveback();
    }
    if (in.clock) {
        if (!feed) startclock();
        clocktimer->start();
    }
}

QImage Clyrwnd::image() const {
    if (feed) {
        QImage img(size(), QImage::Format_RGB32);
        img.fill(QColor::fromRgb(picborder));
        QPainter p(&img);
        if (!pic.isNull()) p.drawImage((width() - pic.width()) / 2, (height() - pic.height()) / 2, pic);
        return img;
    }
    QImage img(cv.width(), cv.height(), QImage::Format_RGB32);
    for (int32_t y = 0; y < cv.height(); ++y) {
        const uint32_t* src = cv.row(y);
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int32_t x = 0; x < cv.width(); ++x) dst[x] = 0xff000000u | src[x];
    }
    return img;
}

QRect Clyrwnd::qrect(const Crect& r) const { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

uint32_t Clyrwnd::nowms() {
    const uint32_t t = plat::mstime();
    if (!in.speed) return t;
    if (lastms == 0) songms = lastms = t;
    songms += double(t - lastms) * std::clamp(in.speed(), 0.1, 10.0);
    lastms = t;
    return static_cast<uint32_t>(std::fmod(songms, 4294967296.0));
}

// Slots are drawn into the canvas at once and shown at the next paint.
void Clyrwnd::drawslot(int i) {
    if (nodraw) return;
    if (i == barslot) {
        if (countdown == 0) drawbar();
        return;
    }
    // Smoothed text is mixed into what is there, so a slot is always drawn on the background.
    fillslot(i);
    paintslot(i);
    update(qrect(slots[i].rect));
}

void Clyrwnd::wipeslot(int i) {
    if (nodraw) return;
    fillslot(i);
    update(qrect(slots[i].rect));
}

void Clyrwnd::drawbar() {
    if (state != pagepause) return;
    if (allempty()) {
        cv.fill(bar, colback);
        pauseend = nowms();
    } else {
        paintbar(nowms() - (pauseend - gapa));
    }
    update(qrect(bar));
}

void Clyrwnd::pausebegins() { pausetimer->start(); }

void Clyrwnd::lyricsend() { pausetimer->stop(); }

void Clyrwnd::syllinpause() {
    pauseend = nowms();
    pausetimer->stop();
    cv.fill(bar, colback);
    update(qrect(bar));
    advance();
    drawslot(2);
    longgapcheck();
}

void Clyrwnd::pausetick() {
    if (state != pagepause) {
        pausetimer->stop();
        return;
    }
    if (static_cast<int32_t>(nowms() - pauseend) >= 0) {
        pausetimer->stop();
        cv.fill(bar, colback);
        update(qrect(bar));
        return;
    }
    countdowntick();
}

void Clyrwnd::clocktick() {
    if (!in.clock) return;
    if (feed) {
        pict = in.clock();
        feed->want(pict, size());
        return;
    }
    dispatch(in.clock() - in.start);
    if (!disp) clocktimer->stop();
}

void Clyrwnd::repaintall() {
    cv.fill(Crect{0, 0, cv.width(), cv.height()}, colback);
    for (int i = 0; i < 4; ++i) paintslot(i);
    if (state == pagepause && !allempty()) paintbar(nowms() - (pauseend - gapa));
    update();
}

void Clyrwnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!feed) {
        p.drawImage(0, 0, image());
        return;
    }
    // The picture in the middle, the border's colour around it (before the first: black).
    const QRect r((width() - pic.width()) / 2, (height() - pic.height()) / 2, pic.width(), pic.height());
    const QColor b = QColor::fromRgb(picborder);
    p.fillRect(0, 0, width(), r.top(), b);
    p.fillRect(0, r.bottom() + 1, width(), height() - r.bottom() - 1, b);
    p.fillRect(0, r.top(), r.left(), r.height(), b);
    p.fillRect(r.right() + 1, r.top(), width() - r.right() - 1, r.height(), b);
    if (!pic.isNull()) p.drawImage(r.topLeft(), pic);
}

void Clyrwnd::resizeEvent(QResizeEvent*) {
    if (width() <= 0 || height() <= 0) return;
    if (feed) {
        feed->want(pict, size());
        update();
        return;
    }
    if (width() == cv.width() && height() == cv.height()) return;
    relayout(width(), height());
    repaintall();
}

void Clyrwnd::askclose() {
    if (!in.closereq) return;
    // Queued: the owner may destroy this window in answer.
    QObject* target = parent() ? parent() : static_cast<QObject*>(this);
    QMetaObject::invokeMethod(target, in.closereq, Qt::QueuedConnection);
}

void Clyrwnd::keyPressEvent(QKeyEvent* e) {
    if (in.keyreq && in.keyreq(e)) return;
    if (full) {
        askclose();
        return;
    }
    // Reached only if a window manager gave it the keyboard after all.
    e->ignore();
    giveback();
}

// A window manager (or a platform) that activates it anyway: the owner gets the keyboard back.
void Clyrwnd::giveback() {
    if (full) return;
    if (QWidget* o = parentWidget(); o && o->isVisible() && isActiveWindow()) o->activateWindow();
}

void Clyrwnd::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !full && isActiveWindow())
        QMetaObject::invokeMethod(this, [this] { giveback(); }, Qt::QueuedConnection);
}

void Clyrwnd::mousePressEvent(QMouseEvent*) {
    if (full) askclose();
}

void Clyrwnd::closeEvent(QCloseEvent* e) {
    e->ignore();
    askclose();
}
