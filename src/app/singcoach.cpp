#include "app/singcoach.h"

#include <cmath>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/singview.h"
#include "midi/midfil.h"
#include "sing/take.h"
#include "work/recorder.h"

Csingcoach::Csingcoach(QWidget* parent, Crecorder* r, std::function<double()> c)
    : rec(r), clock(std::move(c)), wnd(std::make_unique<Csingwnd>(parent, r != nullptr)) {
    if (rec) {
        live = std::make_unique<Clivepitch>();
        if (rec->state == Crecorder::idle) rec->live = live.get();
    }
    wnd->tick = [this] { tick(); };
}

Csingcoach::~Csingcoach() {
    if (rec && rec->live == live.get()) {
        // The input must not see the tracker go: a recording running keeps its own until its end.
        if (rec->state == Crecorder::recording) rec->stop();
        rec->live = nullptr;
    }
}

bool Csingcoach::load(const Cmidfil& song) {
    loaded = loadsheet(song, -1, sh, why);
    wnd->view->setsheet(loaded ? &sh : nullptr);
    wnd->status->setText(loaded ? QString::fromStdString(meltext(sh.mel)) : QString::fromStdString(why));
    return loaded;
}

void Csingcoach::show() {
    wnd->show();
    wnd->raise();
}

void Csingcoach::tick() {
    if (rec && rec->live != live.get() && rec->state == Crecorder::idle) rec->live = live.get();
    const bool singing = rec && rec->state == Crecorder::recording && rec->live == live.get();
    if (singing) {
        live->pump();
        scored = false;
        wnd->view->setscore(nullptr);
        wnd->table->hide();
        wnd->view->setpitch(&live->track(), rec->lagus(), wnd->lev());
    }
    if (clock) wnd->view->setnow(clock());
}

void Csingcoach::ended() {
    if (!rec || !loaded || rec->live != live.get() || live->track().fr.empty() || !rec->takeondisk()) return;
    live->pump();
    // The take was aligned by the recorder's lag: the same frames, moved to the song's time line.
    const long drop = std::lround(rec->lagus() / pitchstep);
    const auto& fr = live->track().fr;
    took.fr.clear();
    if (drop >= 0)
        took.fr.assign(fr.begin() + std::min<long>(drop, long(fr.size())), fr.end());
    else {
        took.fr.assign(size_t(-drop), Cpitch());
        took.fr.insert(took.fr.end(), fr.begin(), fr.end());
    }
    Ctakescore ts;
    ts.sheet = sh;
    ts.score = ::score(sh, took, wnd->lev());
    sc = ts.score;
    scored = true;
    wnd->view->setpitch(&took, 0, wnd->lev());
    wnd->view->setscore(&sc);
    std::string err;
    QString text = QString("Score %1 of 10000 (%2), the singer %3 cents, %4 ms late")
                       .arg(sc.total())
                       .arg(levelname(sc.lev))
                       .arg(std::lround(sc.cents))
                       .arg(std::lround(sc.delay / 1000));
    if (!savescore(ts, rec->takepath(), rec->cursong() ? rec->cursong()->path : "", err))
        text += " - not saved: " + QString::fromStdString(err);
    wnd->status->setText(text);
    wnd->table->setPlainText(QString::fromStdString(scoretext(sh, sc)));
    wnd->table->show();
}
