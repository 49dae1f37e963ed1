/*
 * Draws a scrolling staff of a sheet's melody around the current time: each note as a bar with its
 * syllable under it, the singer's pitch trace over the bars and, once scored, a rating per line.
 * The view keeps the pointers to the sheet, pitch track and score given to its setters, copying
 * none of them, and repaints on each change, so the caller keeps those objects alive. Csingwnd
 * hosts the view in a dialog whose 30 ms timer calls a tick the owner supplies. Its beside method
 * places the dialog next to its owner window on the owner's screen.
 */
#include "app/singview.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

const QColor Csingview::barcolour(70, 110, 200);
const QColor Csingview::oncolour(40, 200, 60);
const QColor Csingview::offcolour(235, 140, 30);

namespace {
constexpr double before = 2e6, after = 6e6;  // µs shown before and after now
constexpr int textrows = 18;                 // px under the staff for the syllables
}  // namespace

Csingview::Csingview(QWidget* parent) : QWidget(parent) {
    setMinimumSize(240, 120);
    setAutoFillBackground(false);
}

void Csingview::setsheet(const Csheet* s) {
    sh = s;
    update();
}

void Csingview::setnow(double us) {
    at = us;
    update();
}

void Csingview::setpitch(const Cpitchtrack* t, double sft, level l) {
    tr = t;
    shift = sft;
    lev = l;
    update();
}

void Csingview::setscore(const Cscore* s) {
    sc = s;
    update();
}

void Csingview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 22, 30));
    // bars is rebuilt on every paint with the index and rectangle of each drawn bar; free notes
    // get no entry.
    bars.clear();
    if (!sh || sh->notes.empty()) {
        p.setPen(Qt::lightGray);
        p.drawText(rect(), Qt::AlignCenter, "No melody to sing");
        return;
    }
    // The window: from shortly before now to well after it, and at least to the end of the line.
    const long cur = sh->lineat(at);
    // The window spans 8 s. If now falls inside a line, the window reaches at least 0.5 s past
    // that line's end.
    double t0 = at - before, t1 = at + after;
    if (cur >= 0) t1 = std::max(t1, sh->lines[size_t(cur)].end + 5e5);
    std::vector<size_t> vis;
    int lo = 127, hi = 0;
    // Only notes overlapping the window are drawn, and only non-free notes set the key range.
    for (size_t i = 0; i < sh->notes.size(); ++i) {
        const Csnote& n = sh->notes[i];
        if (n.end < t0 || n.start > t1) continue;
        vis.push_back(i);
        if (!n.free) lo = std::min(lo, n.key), hi = std::max(hi, n.key);
    }
    // With no sung note in view the range is 60..72. Two keys of margin are added, and a span
    // under 12 is recentred to 12: 64..66 pads to 62..68, whose centre 65 gives 59..71.
    if (lo > hi) lo = 60, hi = 72;
    lo -= 2, hi += 2;
    if (hi - lo < 12) {
        const int mid = (lo + hi) / 2;
        lo = mid - 6, hi = mid + 6;
    }
    const double w = width(), top = 24, bottom = height() - textrows - 4;
    // One row per key; yof puts a key at the middle of its row, so key lo sits half a row above
    // bottom.
    const double row = (bottom - top) / double(hi - lo + 1);
    auto xof = [&](double t) { return (t - t0) / (t1 - t0) * w; };
    auto yof = [&](double key) { return bottom - (key - lo + 0.5) * row; };

    p.setPen(QColor(45, 48, 60));
    for (int k = lo; k <= hi; ++k)
        if (k % 12 == 0 || k % 12 == 7) p.drawLine(QPointF(0, yof(k)), QPointF(w, yof(k)));

    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    for (size_t i : vis) {
        const Csnote& n = sh->notes[i];
        // Bars are 0.9 of a row high, at least 2 px wide and one pixel shorter than their span, so
        // neighbouring bars stay apart.
        const QRectF r(xof(n.start), yof(n.key) - row * 0.45, std::max(2.0, xof(n.end) - xof(n.start) - 1), row * 0.9);
        if (n.free) {
            p.setPen(Qt::gray);
        } else {
            p.fillRect(r, barcolour);
            bars.emplace_back(i, r);
            p.setPen(Qt::white);
        }
        // Each syllable gets at least 40 px, so the text of a short note may run past its bar.
        p.drawText(QRectF(r.left(), bottom + 2, std::max(40.0, r.width()), textrows), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromStdString(n.text));
    }

    // The singer's pitch, folded to the octave of the note it is sung on (or of the staff's middle).
    if (tr && !tr->fr.empty()) {
        QPen on(oncolour, 3), off(offcolour, 2);
        size_t ni = 0;
        QPointF prev;
        bool have = false;
        // Only the frames inside the window, offset by shift, are drawn, and never past now, so
        // the trace ends at the cursor.
        const long k0 = std::max(0L, long(std::floor((t0 + shift - pitcht0) / pitchstep)));
        const long k1 = std::min(long(tr->fr.size()), long(std::ceil((std::min(at, t1) + shift - pitcht0) / pitchstep)));
        for (long k = k0; k < k1; ++k) {
            const Cpitch& fr = tr->fr[size_t(k)];
            const double t = Cpitchtrack::time(size_t(k)) - shift;
            // An unvoiced frame breaks the line, and the next voiced frame starts a new segment.
            if (!fr.voiced()) {
                have = false;
                continue;
            }
            while (ni < sh->notes.size() && sh->notes[ni].end <= t) ++ni;
            const bool innote = ni < sh->notes.size() && sh->notes[ni].start <= t && !sh->notes[ni].free;
            const double ref = innote ? sh->notes[ni].key : (lo + hi) / 2.0;
            // Folds the pitch into the octave nearest ref: 48.3 sung against 60 gives floor(-0.975
            // + 0.5) = -1, so it is drawn at 60.3.
            const double key = fr.key - 12 * std::floor((fr.key - ref) / 12 + 0.5);
            const QPointF pt(xof(t), yof(key));
            if (have) {
                // The colour test uses the unfolded key, the note's key and the difficulty; a
                // segment outside a sung note always gets the off colour.
                p.setPen(innote && onnote(fr.key, sh->notes[ni].key, lev) ? on : off);
                p.drawLine(prev, pt);
            }
            prev = pt;
            have = true;
        }
    }

    p.setPen(QPen(QColor(220, 60, 60), 1));
    p.drawLine(QPointF(xof(at), top - 6), QPointF(xof(at), bottom));

    if (sc) {
        QFont b = font();
        b.setPixelSize(14);
        b.setBold(true);
        p.setFont(b);
        p.setPen(Qt::white);
        p.drawText(QPointF(6, 16), QString("Score %1").arg(sc->total()));
        p.setFont(f);
        // Ratings pair with lines by index, over as many entries as both lists have. Lines with no
        // beats or outside the window are skipped.
        for (size_t i = 0; i < sh->lines.size() && i < sc->lines.size(); ++i) {
            const Csline& l = sh->lines[i];
            if (l.end < t0 || l.start > t1 || l.beats == 0) continue;
            p.drawText(QPointF(xof(l.start), top - 8), QString::fromUtf8(sc->lines[i].rating));
        }
    }
}

Csingwnd::Csingwnd(QWidget* parent, bool scoring) : QDialog(parent) {
    // The difficulty box shows only when scoring and starts at Medium. The score table stays
    // hidden until a score is shown.
    setWindowTitle(scoring ? "Sing" : "Sing (practice)");
    view = new Csingview;
    status = new QLabel;
    difficulty = new QComboBox;
    difficulty->addItems({"Easy", "Medium", "Hard"});
    difficulty->setCurrentIndex(1);
    difficulty->setVisible(scoring);
    auto* row = new QHBoxLayout;
    row->addWidget(status, 1);
    row->addWidget(difficulty);
    table = new QPlainTextEdit;
    table->setReadOnly(true);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table->setMaximumHeight(140);
    table->hide();
    auto* box = new QVBoxLayout(this);
    box->addWidget(view, 1);
    box->addWidget(table);
    box->addLayout(row);
    resize(760, 300);
    timer = new QTimer(this);
    timer->setInterval(30);
    // tick stays empty until the owner sets it, so early timeouts do nothing.
    connect(timer, &QTimer::timeout, this, [this] {
        if (tick) tick();
    });
    timer->start();
}

level Csingwnd::lev() const {
    const int i = difficulty->currentIndex();
    // Any index other than 0 or 2, including -1 for no selection, reads as medium.
    return i == 0 ? level::easy : i == 2 ? level::hard : level::medium;
}

void Csingwnd::beside(const QWidget* owner) {
    if (!owner) return;
    const QScreen* scr = owner->screen();
    if (!scr) return;
    // Each side's room is the free screen area right of, left of, below or above the owner,
    // spanning the whole available screen in the other direction. The window gets its wanted size,
    // clipped to the chosen room.
    const QRect av = scr->availableGeometry(), o = owner->frameGeometry();
    // The frame a window manager adds, as far as it is known yet.
    const QRect fg = frameGeometry(), g = geometry();
    const int fw = fg.width() - g.width(), fh = fg.height() - g.height();
    const QSize want(std::max(760, width()) + fw, std::max(height(), sizeHint().height()) + fh);
    constexpr int gap = 4;
    struct Cside {
        QRect room;
    } sides[4] = {
        {QRect(QPoint(o.right() + 1 + gap, av.top()), av.bottomRight())},
        {QRect(av.topLeft(), QPoint(o.left() - 1 - gap, av.bottom()))},
        {QRect(QPoint(av.left(), o.bottom() + 1 + gap), av.bottomRight())},
        {QRect(av.topLeft(), QPoint(av.right(), o.top() - 1 - gap))},
    };
    auto fit = [&](const QRect& room) { return QSize(std::min(want.width(), room.width()), std::min(want.height(), room.height())); };
    int best = 0;
    long bestarea = -1;
    for (int i = 0; i < 4; ++i) {
        const QSize s = fit(sides[i].room);
        const long area = s.width() > 0 && s.height() > 0 ? long(s.width()) * s.height() : 0;
        // Beside first: the right, then the left, below, above, when they hold the whole window.
        const long rank = area + (s == want ? 1L << 40 : 0);
        if (rank > bestarea) bestarea = rank, best = i;
    }
    const QRect& room = sides[best].room;
    const QSize s = fit(room);
    // If the chosen room leaves nothing beyond the frame, the window stays as it is.
    if (s.width() <= fw || s.height() <= fh) return;
    // Right and left sides align the window's top with the owner's top, below and above align its
    // left edge with the owner's left edge, each clamped to the room.
    int x = best < 2 ? room.left() : std::clamp(o.left(), room.left(), room.right() + 1 - s.width());
    int y = best < 2 ? std::clamp(o.top(), room.top(), room.bottom() + 1 - s.height()) : room.top();
    // On the left and above, the window hugs the owner's edge rather than the screen's.
    if (best == 1) x = room.right() + 1 - s.width();
    if (best == 3) y = room.bottom() + 1 - s.height();
    const QSize inner(s.width() - fw, s.height() - fh);
    // Lowers the minimum size when needed, so the resize can shrink the window into the room.
    setMinimumSize(std::min(minimumWidth(), inner.width()), std::min(minimumHeight(), inner.height()));
    resize(inner);
    move(x, y);
}
