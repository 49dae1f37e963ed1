/*
 * A lyrics editor for the current song. Croll draws the melody notes, the syllables above them and
 * the line-break handles on a time axis, and turns presses, drags and keys into edits or play
 * positions. Clyreditdlg holds the model edit, the song player, the list of lines, the buttons and
 * the status line around the roll. Each edit is a call on edit that reports success; stepped then
 * shows the refusal text or calls refresh, which rebuilds the list, the button states, the title
 * and the size of the roll. During play a 30 ms timer calls moved to light the sung syllable and
 * scroll, and tap mode makes the space bar call tapnext. saved keeps the syllables as last loaded
 * or saved, which unsaved compares against before closing.
 */
#include "app/lyreditdlg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "sync/syllab.h"
#include "work/synthport.h"

namespace {

// At 120 pixels a second, a 3-minute song is 21600 pixels wide plus the margins.
constexpr double pxsec = 120;              // pixels a second
constexpr int minkeyh = 8, maxkeyh = 20;   // pixels a semitone, as the window's height allows
constexpr int textroom = 34;               // above the highest note, for the syllables on it
constexpr int margin = 20;                 // left of the song's start
constexpr int reach = 30;                  // pixels from a syllable's onset a press still takes it
constexpr int handlegrab = 8;              // pixels from a line break's handle

const char* const caption = "Lyrics editor";

std::string stamp(double us) {
    // The time is rounded to hundredths of a second, and negative times count as zero. For 83 456
    // 000 µs, lround gives 8346 hundredths, so the text is "01:23.46".
    const long cs = std::lround(std::max(0.0, us) / 1e4);
    char b[32];
    std::snprintf(b, sizeof b, "%02ld:%02ld.%02ld", cs / 6000, cs / 100 % 60, cs % 100);
    return b;
}

std::string keyname(int key) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // The numbering puts C of octave -1 at key 0, so 60 gives "C4" and 69 gives "A4".
    return names[((key % 12) + 12) % 12] + std::to_string(key / 12 - 1);
}

}  // namespace

Croll::Croll(Clyreditdlg* dlg) : QWidget(dlg), dlg(dlg) {
    // StrongFocus lets the roll receive the space bar and the arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    setToolTip("Click the ruler to play from there; drag a syllable onto another note; drag a handle under the "
               "notes to move a line break");
}

void Croll::relayout() {
    const auto& n = dlg->edit.notes();
    lo = 127;
    hi = 0;
    // The roll is at least 10 s long. It extends to the last note's end, or 2 s past the last
    // syllable when that is later.
    double end = 10e6;
    for (const Cmelnote& m : n) {
        lo = std::min(lo, m.key);
        hi = std::max(hi, m.key);
        end = std::max(end, m.off);
    }
    if (!dlg->edit.syls().empty()) end = std::max(end, dlg->edit.syls().back().t + 2e6);
    // With no notes, lo stays above hi, so the roll gets a single row at key 60.
    if (lo > hi) lo = hi = 60;
    // The notes as tall as the view lets them be.
    const int fixed = rulerh + textroom + 10 + handleh;
    const int view = dlg->scroll->viewport()->height();
    // Each semitone gets an equal share of the room left over: with 300 pixels spare and 25 keys,
    // keyh is 12. The value is kept between 8 and 20.
    keyh = std::clamp((view - fixed) / (hi - lo + 1), minkeyh, maxkeyh);
    // The height never drops below the viewport, so the roll fills the view when the song has few
    // keys.
    const QSize sz(xof(end) + margin, std::max(view, fixed + (hi - lo + 1) * keyh));
    setMinimumSize(sz);
    resize(sz);
    update();
}

// x is 20 plus seconds × 120, so 2.5 s lands at 320. usof reverses this and clamps anything left
// of the margin to 0. yof puts key hi just below the ruler and the text room.
int Croll::xof(double us) const { return margin + int(std::lround(us / 1e6 * pxsec)); }
double Croll::usof(int x) const { return std::max(0.0, (x - margin) / pxsec * 1e6); }
int Croll::yof(int key) const { return rulerh + textroom + (hi - key) * keyh; }

// Returns the syllable whose onset is closest to x; on a tie the earlier one wins. It gives -1
// when that onset is more than within pixels away. With within set to INT_MAX it gives -1 only
// when there are no syllables.
int Croll::sylat(int x, int within) const {
    const auto& s = dlg->edit.syls();
    int best = -1, dist = INT_MAX;
    for (size_t i = 0; i < s.size(); ++i) {
        const int d = std::abs(xof(s[i].t) - x);
        if (d < dist) {
            dist = d;
            best = int(i);
        }
    }
    return dist <= within ? best : -1;
}

void Croll::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect clip = e->rect();
    const Clyredit& ed = dlg->edit;
    const auto& notes = ed.notes();
    const auto& s = ed.syls();
    // Only the damaged rectangle is filled, and the loops below skip what lies outside it.
    p.fillRect(clip, QColor(0x00, 0x2c, 0x34));

    // The ruler: a mark every second, the time every five.
    p.fillRect(QRect(clip.left(), 0, clip.width(), rulerh), QColor(0x00, 0x1c, 0x22));
    p.fillRect(QRect(clip.left(), handletop(), clip.width(), handleh), QColor(0x00, 0x1c, 0x22));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    p.setFont(small);
    // The loop runs from the second at the clip's left edge to 40 pixels past its right edge.
    // Every fifth second gets a longer tick and an mm:ss label, which is stamp cut to its first
    // five characters.
    for (int sec = std::max(0, int(usof(clip.left()) / 1e6)); xof(sec * 1e6) <= clip.right() + 40; ++sec) {
        const int x = xof(sec * 1e6);
        p.setPen(QColor(0x30, 0x60, 0x68));
        p.drawLine(x, rulerh, x, handletop());
        p.setPen(QColor(0x9f, 0xc8, 0xd0));
        p.drawLine(x, rulerh - (sec % 5 ? 5 : 9), x, rulerh - 1);
        if (sec % 5 == 0) p.drawText(x + 3, rulerh - 7, QString::fromStdString(stamp(sec * 1e6).substr(0, 5)));
    }

    // Line breaks: a dashed line through the roll and a handle below it; a paragraph doubled.
    const auto breakat = [&](int x, bool para, QColor c) {
        p.setPen(QPen(c, 1, Qt::DashLine));
        p.drawLine(x, rulerh, x, handletop());
        if (para) p.drawLine(x - 3, rulerh, x - 3, handletop());
        QPainterPath tri;
        tri.moveTo(x, handletop() + 2);
        tri.lineTo(x - 7, height() - 3);
        tri.lineTo(x + 7, height() - 3);
        tri.closeSubpath();
        p.fillPath(tri, c);
    };
    // The loop starts at 1 because the first syllable always starts the first line, so it gets no
    // handle.
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i].line) breakat(xof(s[i].t), s[i].para, QColor(0x60, 0xa0, 0x70));

    // The notes; the one a syllable is dragged onto stands out.
    int target = -1;
    // While a syllable is dragged, the note nearest the pointer is lit as the place it would land.
    if (drag == syllable && !notes.empty()) target = int(ed.nearest(usof(dragx)));
    std::vector<char> sung(notes.size(), 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (size_t j = ed.noteof(i); j < notes.size()) sung[j] = 1;
    for (size_t j = 0; j < notes.size(); ++j) {
        const Cmelnote& m = notes[j];
        // Notes are at least 2 pixels wide, and one pixel is cut from the width and the height to
        // leave gaps between them.
        const QRect r(xof(m.on), yof(m.key), std::max(2, xof(m.off) - xof(m.on) - 1), keyh - 1);
        if (!r.intersects(clip)) continue;
        p.fillRect(r, int(j) == target ? QColor(0xff, 0xcc, 0x28)
                      : sung[j]         ? QColor(0x9f, 0xd8, 0xe0)
                                        : QColor(0x4f, 0x88, 0x90));
    }

    // The syllables above their notes, by turns higher so that neighbours do not overlap; the ones
    // sung so far in the sung colour.
    p.setFont(font());
    for (size_t i = 0; i < s.size(); ++i) {
        const int x = xof(s[i].t);
        // Onsets up to 200 pixels left of the clip are still drawn, because their text can reach
        // into it.
        if (x > clip.right() + 10 || x < clip.left() - 200) continue;
        const size_t n = ed.noteof(i);
        // Odd syllables sit 13 pixels higher than even ones so that neighbours do not overlap. A
        // syllable with no note sits at the top of the text room.
        const int y = (n < notes.size() ? yof(notes[n].key) : rulerh + textroom) - 4 - int(i % 2) * 13;
        QColor c = Qt::white;
        // While playing, lit is the syllable being sung: it gets one colour and the syllables
        // before it another. The selection colour overrides both.
        if (dlg->lit >= 0 && int(i) <= dlg->lit) c = int(i) == dlg->lit ? QColor(0xff, 0x60, 0x40) : QColor(0x40, 0xc8, 0xff);
        if (int(i) == dlg->selected) c = QColor(0xff, 0xcc, 0x28);
        p.setPen(c);
        const QString t = QString::fromUtf8(s[i].text.c_str());
        p.drawText(x, y, t);
        if (int(i) == dlg->selected) p.drawLine(x, y + 2, x + p.fontMetrics().horizontalAdvance(t.trimmed()), y + 2);
    }

    // What is being dragged, where it would go.
    if (drag == syllable && dragged >= 0 && size_t(dragged) < s.size() && target >= 0) {
        p.setPen(QColor(0xff, 0xcc, 0x28, 0xa0));
        p.drawText(xof(notes[size_t(target)].on), yof(notes[size_t(target)].key) - 4, QString::fromUtf8(s[size_t(dragged)].text.c_str()));
    }
    if (drag == linebreak) {
        // The preview snaps to the nearest syllable onset with no distance limit, just as the
        // release does.
        const int to = sylat(dragx, INT_MAX);
        if (to >= 0) breakat(xof(s[size_t(to)].t), false, QColor(0xff, 0xcc, 0x28));
    }

    // The playhead: where it plays, or where play will start.
    const bool on = dlg->playing();
    // While playing, the playhead follows the position heard; otherwise it shows cueat, where play
    // will start.
    const int x = xof(on ? dlg->player.heard() : dlg->cueat);
    p.setPen(QPen(on ? QColor(0xff, 0x40, 0x40) : QColor(0xff, 0x80, 0x80, 0xa0), on ? 2 : 1));
    p.drawLine(x, 0, x, handletop());
    QPainterPath head;
    head.moveTo(x - 6, 0);
    head.lineTo(x + 6, 0);
    head.lineTo(x, 9);
    head.closeSubpath();
    p.fillPath(head, on ? QColor(0xff, 0x40, 0x40) : QColor(0xff, 0x80, 0x80));
}

void Croll::mousePressEvent(QMouseEvent* e) {
    const int x = int(e->position().x()), y = int(e->position().y());
    // dragx is recorded for every button, but only the left button starts a drag.
    dragx = x;
    if (e->button() != Qt::LeftButton) return;
    // The checks run in order: the ruler sets the playhead, the handle strip picks a line break,
    // then a syllable is looked for, and anywhere else sets the cue.
    if (y < rulerh) {
        drag = playhead;
        dlg->cue(usof(x));
        return;
    }
    const auto& s = dlg->edit.syls();
    if (y >= handletop()) {
        int best = -1;
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i].line && std::abs(xof(s[i].t) - x) <= handlegrab &&
                (best < 0 || std::abs(xof(s[i].t) - x) < std::abs(xof(s[size_t(best)].t) - x)))
                best = int(i);
        // best starts at -1 and candidates start at 1, so a value above 0 means a handle was
        // within 8 pixels. A press in the strip that misses every handle goes on to the syllable
        // search.
        if (best > 0) {
            drag = linebreak;
            dragged = best;
            update();
            return;
        }
    }
    const int i = sylat(x, reach);
    if (i >= 0) {
        drag = syllable;
        dragged = i;
        dlg->select(i);
        return;
    }
    // Anywhere else: play from there.
    dlg->cue(usof(x));
}

void Croll::mouseMoveEvent(QMouseEvent* e) {
    dragx = int(e->position().x());
    // While playing, the playhead is not moved on each mouse move, because cue would restart play
    // every time.
    if (drag == playhead && !dlg->playing()) dlg->cue(usof(dragx));
    if (drag == syllable || drag == linebreak) update();
}

void Croll::mouseReleaseEvent(QMouseEvent* e) {
    const int x = int(e->position().x());
    const auto& s = dlg->edit.syls();
    // A syllable drag is applied only if the pointer ended more than 4 pixels from the syllable's
    // onset and the song has notes.
    if (drag == syllable && dragged >= 0 && size_t(dragged) < s.size() && std::abs(x - xof(s[size_t(dragged)].t)) > 4 &&
        !dlg->edit.notes().empty()) {
        const size_t note = dlg->edit.nearest(usof(x));
        // Dropping onto a note at the syllable's own tick does nothing. A refused move keeps the
        // order and shows why.
        if (dlg->edit.notes()[note].tick != s[size_t(dragged)].tick)
            dlg->stepped(dlg->edit.move(size_t(dragged), note), "A syllable stays between the syllables before and after it");
    } else if (drag == linebreak) {
        const int to = sylat(x, INT_MAX);
        // Dropping a line break back on its own syllable does nothing.
        if (to >= 0 && to != dragged)
            dlg->stepped(dlg->edit.moveline(size_t(dragged), size_t(to)),
                      "A line break stays between the line breaks before and after it");
    }
    // The drag state is cleared after every release, refused edits included.
    drag = none;
    dragged = -1;
    update();
}

void Croll::mouseDoubleClickEvent(QMouseEvent* e) {
    // On a syllable: its text, to choose where it splits.
    const int i = sylat(int(e->position().x()), reach);
    if (i < 0) return;
    dlg->select(i);
    dlg->sylbox->setFocus();
    // The cursor goes to the middle of the trimmed text as a first guess at the split point;
    // onsplit reads it from there.
    dlg->sylbox->setCursorPosition(dlg->sylbox->text().trimmed().size() / 2);
}

void Croll::keyPressEvent(QKeyEvent* e) {
    const int n = int(dlg->edit.syls().size());
    switch (e->key()) {
    case Qt::Key_Space:
        if (dlg->playing()) dlg->stop();
        else dlg->play();
        return;
    case Qt::Key_Left:
        // With nothing selected (-1), both Left and Right select the first syllable.
        if (n) dlg->select(std::max(0, dlg->selected - 1));
        return;
    case Qt::Key_Right:
        if (n) dlg->select(std::min(n - 1, dlg->selected + 1));
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

Clyreditdlg::Clyreditdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    // Played as the File player plays a song: the own synthesizer with its larger buffer.
    regsynthport(theapp().settings, Csynthport::playms);
    linelist = new QListWidget(this);
    linelist->setMinimumWidth(260);
    roll = new Croll(this);
    scroll = new QScrollArea(this);
    scroll->setWidget(roll);
    // The roll keeps the size relayout gives it, and the scroll area only scrolls it.
    scroll->setWidgetResizable(false);
    sylbox = new QLineEdit(this);
    // The box is read-only, but its cursor can still be placed to choose where Split parts the
    // syllable.
    sylbox->setReadOnly(true);
    sylbox->setMaximumWidth(220);
    sylbox->setToolTip("The selected syllable: put the cursor where Split is to part it");
    status = new QLabel(this);
    playbtn = new QPushButton("P&lay", this);
    playbtn->setToolTip("Plays from the playhead (a second before the selected syllable, or where the ruler was clicked)");
    tapbtn = new QPushButton("&Tap", this);
    tapbtn->setCheckable(true);
    tapbtn->setToolTip("Tap mode: while the song plays, the space bar puts the next syllable on the note heard");
    placebtn = new QPushButton("&Place lyrics...", this);
    splitbtn = new QPushButton("&Split", this);
    joinbtn = new QPushButton("&Join", this);
    breakbtn = new QPushButton("Line &break", this);
    undobtn = new QPushButton("&Undo", this);
    redobtn = new QPushButton("&Redo", this);
    savebtn = new QPushButton("Save as &KAR...", this);
    helpbtn = new QPushButton("&Help", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {playbtn, tapbtn, placebtn, splitbtn, joinbtn, breakbtn, undobtn, redobtn}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(savebtn);
    buttons->addWidget(helpbtn);
    auto* info = new QHBoxLayout;
    info->addWidget(new QLabel("Syllable:", this));
    info->addWidget(sylbox);
    info->addWidget(status, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(scroll, 1);
    right->addLayout(info);
    auto* top = new QHBoxLayout;
    top->addWidget(linelist);
    top->addLayout(right, 1);
    auto* box = new QVBoxLayout(this);
    box->addLayout(top, 1);
    box->addLayout(buttons);
    resize(1040, 500);

    ticker = new QTimer(this);
    ticker->setInterval(30);
    connect(ticker, &QTimer::timeout, this, [this] { moved(); });

    connect(splitbtn, &QPushButton::clicked, this, [this] { onsplit(); });
    connect(joinbtn, &QPushButton::clicked, this, [this] {
        if (selected >= 0) stepped(edit.join(size_t(selected)), "The last syllable of a line is not joined with the next line");
    });
    connect(breakbtn, &QPushButton::clicked, this, [this] {
        if (selected >= 0) stepped(edit.breakline(size_t(selected)), "The first line starts with the first syllable");
    });
    connect(undobtn, &QPushButton::clicked, this, [this] { stepped(edit.undo(), "Nothing to undo"); });
    connect(redobtn, &QPushButton::clicked, this, [this] { stepped(edit.redo(), "Nothing to redo"); });
    connect(placebtn, &QPushButton::clicked, this, [this] { onplace(); });
    connect(playbtn, &QPushButton::clicked, this, [this] {
        if (playing()) stop();
        else play();
    });
    connect(tapbtn, &QPushButton::toggled, this, [this](bool on) {
        if (on) {
            status->setText("Tap mode: the space bar puts each syllable on the note heard");
            // When play cannot start, tap mode unchecks itself. That runs this slot again with on
            // false, which clears the status line.
            if (!playing() && !play()) tapbtn->setChecked(false);
        } else {
            status->clear();
        }
    });
    connect(savebtn, &QPushButton::clicked, this, [this] { onsave(); });
    connect(helpbtn, &QPushButton::clicked, this, [] { showhelp("Hlpmain.htm"); });
    connect(linelist, &QListWidget::currentRowChanged, this, [this](int row) {
        // The line's first syllable, brought into view.
        const size_t i = edit.linestart(size_t(std::max(row, 0)));
        if (i >= edit.syls().size()) return;
        select(int(i));
        // The syllable is scrolled into view with 200 pixels of margin either side, and the
        // vertical position is kept.
        scroll->ensureVisible(roll->xof(edit.syls()[i].t), scroll->verticalScrollBar()->value(), 200, 0);
    });
    const struct {
        QKeySequence keys;
        QPushButton* b;
    } keys[] = {{QKeySequence::Undo, undobtn}, {QKeySequence::Redo, redobtn}, {QKeySequence::Save, savebtn}};
    for (const auto& k : keys) {
        auto* a = new QAction(this);
        a->setShortcut(k.keys);
        QPushButton* b = k.b;
        connect(a, &QAction::triggered, b, [b] {
            // A shortcut clicks its button only while the button is enabled, so Undo with nothing
            // to undo does nothing.
            if (b->isEnabled()) b->click();
        });
        addAction(a);
    }
    // The space bar taps wherever the focus is, so that no button takes it.
    installEventFilter(this);
    // The filter is installed on the dialog and on every child that exists at this point. It also
    // sees the viewport's resizes, which relayout the roll.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

Clyreditdlg::~Clyreditdlg() { player.close(true); }



bool Clyreditdlg::eventFilter(QObject* o, QEvent* e) {
    // Relayout on a resize of the viewport makes the note height follow the window.
    if (e->type() == QEvent::Resize && o == scroll->viewport()) roll->relayout();
    if (e->type() == QEvent::KeyPress && tapbtn->isChecked() && playing()) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space && k->modifiers() == Qt::NoModifier) {
            // In tap mode during play, a plain space is always swallowed so no focused button is
            // pressed. An auto-repeated space taps nothing, so holding the key places one
            // syllable.
            if (!k->isAutoRepeat()) tapnext();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

bool Clyreditdlg::play() {
    if (playing()) return true;
    // The song is reloaded only when none is loaded or the editor's path has changed. A song that
    // fails to read is dropped and a warning is shown.
    if (!song || song->path != edit.path()) {
        player.close(true);
        song = std::make_unique<Cmidfil>(edit.path());
        if (!song->rdmidi()) {
            song.reset();
            plat::msgbox(edit.path() + ": the song cannot be played", caption, plat::mbicon::warning);
            return false;
        }
        player.midiout = theapp().settings.midiout;
        player.init(song.get(), nullptr);
        player.setmode(false);
        player.setlyrics(0);
    }
    // Each play seeks to cueat first, so play starts at the playhead.
    player.seek(cueat);
    // If the player does not start, the button text and the timer stay as they were.
    if (!player.play()) return false;
    playbtn->setText("St&op");
    ticker->start();
    roll->setFocus();
    moved();
    return true;
}

void Clyreditdlg::stop() {
    player.stop();
    changed();
}

void Clyreditdlg::cue(double us) {
    // The cue is clamped to the song's length. While the length is unknown (0 or less), the upper
    // bound is us itself, so only negative values change.
    cueat = std::clamp(us, 0.0, std::max(0.0, player.total > 0 ? player.total : us));
    // While playing, the new cue restarts play from that position.
    if (playing()) {
        // Play goes on from there.
        stop();
        play();
        return;
    }
    roll->update();
}

void Clyreditdlg::changed() {
    // This acts only once play has stopped and the timer is still running. stop calls it, and
    // otherwise the next check after play ends does.
    if (playing() || !ticker->isActive()) return;
    // Play-back ended: the playhead goes back to where it started, for another go.
    ticker->stop();
    lit = -1;
    playbtn->setText("P&lay");
    roll->update();
}

void Clyreditdlg::moved() {
    if (!playing()) return;
    const double pos = player.heard();
    const int k = int(edit.sungat(pos));
    // The list follows only when the sung syllable changes. Its signals are blocked so the row
    // change does not select a syllable or move the cue.
    if (k != lit && k >= 0) {
        linelist->blockSignals(true);
        linelist->setCurrentRow(int(edit.lineof(size_t(k))));
        linelist->blockSignals(false);
    }
    lit = k;
    // The playhead stays in view, a third of the way in.
    QScrollBar* h = scroll->horizontalScrollBar();
    const int x = roll->xof(pos), w = scroll->viewport()->width();
    // When the playhead leaves the window from 20 pixels in to 60 pixels before the right edge,
    // the view jumps so the playhead sits a third of the way in. With a width of 900 and x at
    // 1500, the view starts at 1200.
    if (x < h->value() + 20 || x > h->value() + w - 60) h->setValue(x - w / 3);
    roll->update();
}

bool Clyreditdlg::tapnext() {
    if (!playing()) return false;
    const int n = int(edit.syls().size());
    // nexttap equal to the number of syllables means every syllable has been placed.
    if (nexttap < 0 || nexttap >= n) {
        status->setText("Every syllable is placed: stop, or choose a syllable to tap again from");
        return false;
    }
    const int k = nexttap;
    // edit.tap can refuse, in which case nexttap stays put and the same syllable is tried on the
    // next tap.
    if (!edit.tap(size_t(k), player.heard())) {
        status->setText("No note is left after the syllable before it");
        return false;
    }
    selected = k;
    nexttap = k + 1;
    refresh();
    return true;
}

bool Clyreditdlg::load(const std::string& path) {
    // stop comes first so that a song still playing ends before the model changes.
    stop();
    std::string err;
    if (!edit.open(path, err)) {
        plat::msgbox(err, caption, plat::mbicon::warning);
        return false;
    }
    // The snapshot is taken from what was just loaded, so a freshly loaded song is not unsaved.
    saved = edit.syls();
    selected = -1;
    nexttap = 0;
    cueat = 0;
    refresh();
    if (edit.notes().empty())
        status->setText("No melody was found in this song");
    else if (edit.syls().empty())
        status->setText("The song has no lyrics: Place lyrics puts a text on its melody");
    return true;
}

// The current syllables are compared with the snapshot through samewords.
bool Clyreditdlg::unsaved() const { return !samewords(edit.syls(), saved); }

void Clyreditdlg::select(int syl) {
    const int n = int(edit.syls().size());
    // An index out of range clears the selection. nexttap follows it, so tapping resumes at the
    // selected syllable, or at the first one when nothing is selected.
    selected = syl >= 0 && syl < n ? syl : -1;
    nexttap = std::max(selected, 0);
    // While stopped, the cue goes one second before the syllable, but never below 0: a syllable at
    // 12.3 s cues 11.3 s.
    if (selected >= 0 && !playing()) cueat = std::max(0.0, edit.syls()[size_t(selected)].t - 1e6);
    showsel();
    roll->update();
}

// The selected syllable in the text box, the status line and the list of lines.
void Clyreditdlg::showsel() {
    const auto& s = edit.syls();
    const bool sel = selected >= 0 && size_t(selected) < s.size();
    splitbtn->setEnabled(sel);
    joinbtn->setEnabled(sel);
    breakbtn->setEnabled(sel);
    if (!sel) {
        sylbox->clear();
        return;
    }
    const Cplaced& p = s[size_t(selected)];
    sylbox->setText(QString::fromUtf8(p.text.c_str()));
    sylbox->setCursorPosition(0);
    // This gives status text such as "Syllable 3 of 40 at 00:12.30 on A4". In tap mode the status
    // line is left for the tap messages.
    std::string st = "Syllable " + std::to_string(selected + 1) + " of " + std::to_string(s.size()) + " at " + stamp(p.t);
    if (const size_t n = edit.noteof(size_t(selected)); n < edit.notes().size()) st += " on " + keyname(edit.notes()[n].key);
    if (!tapbtn->isChecked()) status->setText(qs(st));
    // Signals are blocked so that setting the row does not call select again through
    // currentRowChanged.
    linelist->blockSignals(true);
    linelist->setCurrentRow(int(edit.lineof(size_t(selected))));
    linelist->blockSignals(false);
}

void Clyreditdlg::stepped(bool ok, const char* refused) {
    if (!ok) {
        status->setText(refused);
        return;
    }
    refresh();
}

void Clyreditdlg::refresh() {
    const std::vector<std::string> lines = edit.lines();
    linelist->blockSignals(true);
    linelist->clear();
    for (const std::string& l : lines) linelist->addItem(QString::fromUtf8(l.c_str()).trimmed());
    linelist->blockSignals(false);
    const int n = int(edit.syls().size());
    // The selection is pulled back when syllables disappear. If 10 syllables with number 9
    // selected become 9 after a join, number 8 is selected.
    if (selected >= n) selected = n ? n - 1 : -1;
    // nexttap may equal n, which means every syllable is placed.
    nexttap = std::min(nexttap, n);
    showsel();
    undobtn->setEnabled(edit.canundo());
    redobtn->setEnabled(edit.canredo());
    std::string name = edit.path();
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept as
    // the name.
    name = name.substr(name.find_last_of('/') + 1);
    // The title reads caption, then " - " and the file name, with " *" added while there are
    // unsaved changes.
    setWindowTitle(qs(std::string(caption) + (name.empty() ? "" : " - " + name) + (unsaved() ? " *" : "")));
    roll->relayout();
}

void Clyreditdlg::onsplit() {
    if (selected < 0) return;
    const std::string& t = edit.syls()[size_t(selected)].text;
    // Where the cursor stands in the text; at either end, the middle.
    size_t at = sylbox->text().left(sylbox->cursorPosition()).toUtf8().size();
    // end leaves out trailing spaces, so a cursor at or past the last letter counts as an end.
    const size_t end = t.find_last_not_of(' ') + 1;
    if (at == 0 || at >= end) {
        at = end / 2;
        while (at > 0 && (uint8_t(t[at]) & 0xC0) == 0x80) --at;
    }
    stepped(edit.split(size_t(selected), at), "A syllable is split between two of its letters");
}

bool Clyreditdlg::saveto(const std::string& path) {
    std::string err;
    if (!edit.save(path, err)) {
        plat::msgbox(err, caption, plat::mbicon::warning);
        return false;
    }
    // The snapshot is taken only after a successful save, so the title's '*' goes away.
    saved = edit.syls();
    status->setText(qs("Saved " + path));
    refresh();
    return true;
}

void Clyreditdlg::onplace() {
    Cfilereq req;
    req.title = "Place lyrics";
    req.filter = "Text Files (*.txt);;All Files (*)";
    QString path = askfile(this, req);
    if (path.isEmpty()) return;
    std::string text, err;
    // Either failure leaves its message in err. The text is placed with the default sync options.
    if (!readlyricsfile(ss(path), "", text, err) || !edit.place(text, Csyncopts{}, err)) {
        plat::msgbox(err, caption, plat::mbicon::warning);
        return;
    }
    // Placing replaces the syllables, so the selection and the tap start are reset.
    selected = -1;
    nexttap = 0;
    refresh();
}

bool Clyreditdlg::onsave() {
    Cfilereq req;
    req.kind = Cfilereq::save;
    req.title = "Save as KAR";
    std::string name = edit.path();
    // The suggested name swaps the song's extension for .kar: "/m/song.mid" gives "/m/song.kar".
    if (name.rfind('.') != std::string::npos) name.erase(name.rfind('.'));
    req.dir = qs(name + ".kar");
    req.filter = "Karaoke Files (*.kar);;All Files (*)";
    req.defext = "kar";
    QString path = askfile(this, req);
    // Returns true only when a file was chosen and saved; a cancelled request gives false.
    return !path.isEmpty() && saveto(ss(path));
}

void Clyreditdlg::reject() {
    if (unsaved()) {
        const plat::mbresult r = plat::msgbox("The lyrics were changed. Save them as a karaoke file?", caption,
                                              plat::mbicon::question, plat::mbbuttons::yesnocancel);
        // Cancel, or a Yes whose save fails or is cancelled, keeps the dialog open; No discards
        // the changes.
        if (r == plat::mbresult::cancel || (r == plat::mbresult::yes && !onsave())) return;
    }
    stop();
    QDialog::reject();
}

void addlyreditmenu(QMenu* tools, QWidget* parent) {
    // A null menu adds nothing.
    if (!tools) return;
    QAction* a = tools->addAction("&Lyrics editor...");
    a->setStatusTip("Places and times the syllables of the current song on its melody");
    QObject::connect(a, &QAction::triggered, parent, [parent] {
        Capp& app = theapp();
        if (!app.song) {
            plat::msgbox("Open a MIDI/Kar file first", caption, plat::mbicon::warning);
            return;
        }
        // The dialog is modal and lives on the stack. It is shown only when the current song loads
        // into the editor.
        Clyreditdlg dlg(parent);
        if (dlg.load(app.songpath)) dlg.exec();
    });
}
