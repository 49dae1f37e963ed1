#include "app/singcoach.h"

#include <cmath>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/singview.h"
#include "midi/midfil.h"
#include "sing/take.h"
#include "work/recorder.h"

namespace {

bool same(const Cplayed& a, const Cplayed& b) {
    if (a.segs.size() != b.segs.size()) return false;
    for (size_t i = 0; i < a.segs.size(); ++i)
        if (a.segs[i].from != b.segs[i].from || a.segs[i].key != b.segs[i].key || a.segs[i].speed != b.segs[i].speed)
            return false;
    return true;
}

}  // namespace

Csingcoach::Csingcoach(QWidget* parent, Crecorder* r, std::function<double()> c, std::function<Cplayed()> p)
    : owner(parent), rec(r), clock(std::move(c)), how(std::move(p)), wnd(std::make_unique<Csingwnd>(parent, r != nullptr)) {
    if (rec) {
        live = std::make_unique<Clivepitch>();
        if (rec->state == Crecorder::idle) rec->live = live.get();
    }
    wnd->tick = [this] { tick(); };
    QObject::connect(wnd->difficulty, &QComboBox::currentIndexChanged, wnd.get(), [this] { rescore(); });
}

Csingcoach::~Csingcoach() {
    if (rec && rec->live == live.get()) {
        // The input must not see the tracker go: a recording running keeps its own until its end.
        if (rec->state == Crecorder::recording) rec->stop();
        rec->live = nullptr;
    }
}

bool Csingcoach::load(const Cmidfil& song) {
    loaded = loadsheet(song, -1, written, why);
    sh = written;
    scored = false;
    wnd->view->setscore(nullptr);
    wnd->table->hide();
    if (loaded) follow();
    wnd->view->setsheet(loaded ? &sh : nullptr);
    wnd->status->setText(loaded ? QString::fromStdString(meltext(sh.mel)) : QString::fromStdString(why));
    return loaded;
}

// The staff in the key and at the tempo heard: the recorder's take as it goes (changes while
// singing included), else the key and tempo chosen.
void Csingcoach::follow() {
    if (!loaded || scored) return;
    Cplayed p;
    if (rec)
        p = rec->state == Crecorder::recording ? rec->played() : Cplayed(rec->key, rec->speed / 100.0);
    else if (how)
        p = how();
    if (same(p, sh.played) && !sh.played.segs.empty()) return;
    sh = written;
    playsheet(sh, p);
    wnd->view->update();
}

void Csingcoach::show() {
    wnd->show();
    wnd->beside(owner);
    wnd->raise();
}

void Csingcoach::tick() {
    if (rec && rec->live != live.get() && rec->state == Crecorder::idle) rec->live = live.get();
    const bool singing = rec && rec->state == Crecorder::recording && rec->live == live.get();
    if (singing) {
        live->pump();
        if (scored) {
            scored = false;
            wnd->view->setscore(nullptr);
            wnd->table->hide();
        }
        wnd->view->setpitch(&live->track(), rec->lagus(), wnd->lev());
    }
    follow();
    if (clock) wnd->view->setnow(sh.played.played(clock()));
}

void Csingcoach::ended() {
    if (!rec || !loaded || rec->live != live.get() || live->track().fr.empty() || !rec->takeondisk()) return;
    live->pump();
    sh = written;
    playsheet(sh, rec->played());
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
    // A take kept beside an older one (cut short) is scored under its own name.
    takepath = rec->keptpath().empty() ? rec->takepath() : rec->keptpath();
    songpath = rec->cursong() ? rec->cursong()->path : "";
    scored = true;
    rescore();
}

// The take's score at the difficulty chosen, shown and kept beside the take.
void Csingcoach::rescore() {
    if (!scored) return;
    Ctakescore ts;
    ts.sheet = sh;
    ts.score = ::score(sh, took, wnd->lev());
    sc = ts.score;
    wnd->view->setpitch(&took, 0, wnd->lev());
    wnd->view->setscore(&sc);
    std::string err;
    QString text = QString("Score %1 of 10000 (%2), the singer %3 cents, %4 ms %5")
                       .arg(sc.total())
                       .arg(levelname(sc.lev))
                       .arg(std::lround(sc.cents))
                       .arg(std::lround(std::fabs(sc.delay) / 1000))
                       .arg(sc.delay < 0 ? "early" : "late");
    if (!savescore(ts, takepath, songpath, err)) text += " - not saved: " + QString::fromStdString(err);
    wnd->status->setText(text);
    wnd->table->setPlainText(QString::fromStdString(scoretext(sh, sc)));
    if (!wnd->table->isVisible()) {
        wnd->table->show();
        wnd->beside(owner);
    }
}
