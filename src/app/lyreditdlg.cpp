#include "app/lyreditdlg.h"

#include <algorithm>
#include <fstream>

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "sync/syllab.h"

namespace {

constexpr double pxsec = 120;  // pixels a second
constexpr int keyh = 14;        // pixels a semitone

}  // namespace

Croll::Croll(Clyreditdlg* dlg) : QWidget(dlg), dlg(dlg) { setFocusPolicy(Qt::StrongFocus); }

void Croll::relayout() {
    const auto& n = dlg->edit.notes();
    lo = 127;
    hi = 0;
    double end = 10e6;
    for (const Cmelnote& m : n) {
        lo = std::min(lo, m.key);
        hi = std::max(hi, m.key);
        end = std::max(end, m.off);
    }
    if (lo > hi) lo = hi = 60;
    const QSize sz(int(end / 1e6 * pxsec) + 40, (hi - lo + 1) * keyh + 60);
    setMinimumSize(sz);
    resize(sz);
    update();
}

int Croll::xof(double us) const { return 20 + int(us / 1e6 * pxsec); }
double Croll::usof(int x) const { return (x - 20) / pxsec * 1e6; }
int Croll::yof(int key) const { return 40 + (hi - key) * keyh; }

void Croll::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x00, 0x2c, 0x34));
    for (const Cmelnote& m : dlg->edit.notes())
        p.fillRect(QRect(xof(m.on), yof(m.key), std::max(2, xof(m.off) - xof(m.on) - 1), keyh - 1), QColor(0x7f, 0xb8, 0xc0));
    const auto& s = dlg->edit.syls();
    for (size_t i = 0; i < s.size(); ++i) {
        const int x = xof(s[i].t);
        const size_t n = dlg->edit.nearest(s[i].t);
        const int y = n < dlg->edit.notes().size() ? yof(dlg->edit.notes()[n].key) - 4 : 20;
        p.setPen(int(i) == dlg->lit ? QColor(0xff, 0x60, 0x40) : int(i) == dlg->selected ? QColor(0xff, 0xcc, 0x28) : QColor(Qt::white));
        if (s[i].line) p.drawLine(x, 0, x, 12);
        p.drawText(x, y - int(i % 2) * 12, QString::fromUtf8(s[i].text.c_str()));
    }
}

void Croll::mousePressEvent(QMouseEvent* e) {
    const double t = usof(int(e->position().x()));
    const auto& s = dlg->edit.syls();
    int best = -1;
    for (size_t i = 0; i < s.size(); ++i)
        if (best < 0 || std::abs(s[i].t - t) < std::abs(s[size_t(best)].t - t)) best = int(i);
    if (best >= 0 && std::abs(xof(s[size_t(best)].t) - int(e->position().x())) > 30) best = -1;
    dragging = best;
    dlg->select(best);
}

void Croll::mouseReleaseEvent(QMouseEvent* e) {
    if (dragging >= 0 && std::abs(e->position().x() - xof(dlg->edit.syls()[size_t(dragging)].t)) > 4 &&
        dlg->edit.move(size_t(dragging), dlg->edit.nearest(usof(int(e->position().x())))))
        dlg->refresh();
    dragging = -1;
}

void Croll::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && dlg->tapnext()) return;
    QWidget::keyPressEvent(e);
}

Clyreditdlg::Clyreditdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Lyrics editor");
    linelist = new QListWidget(this);
    linelist->setMinimumWidth(260);
    roll = new Croll(this);
    scroll = new QScrollArea(this);
    scroll->setWidget(roll);
    scroll->setWidgetResizable(false);
    placebtn = new QPushButton("&Place lyrics...", this);
    splitbtn = new QPushButton("&Split", this);
    joinbtn = new QPushButton("&Join", this);
    breakbtn = new QPushButton("&Line break", this);
    undobtn = new QPushButton("&Undo", this);
    savebtn = new QPushButton("Save as &KAR...", this);
    playbtn = new QPushButton("P&lay", this);
    playbtn->setToolTip("Plays from the selected syllable; while it plays, the space bar puts the next syllable on the note sung");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {playbtn, placebtn, splitbtn, joinbtn, breakbtn, undobtn}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(savebtn);
    auto* top = new QHBoxLayout;
    top->addWidget(linelist);
    top->addWidget(scroll, 1);
    auto* box = new QVBoxLayout(this);
    box->addLayout(top, 1);
    box->addLayout(buttons);
    resize(1000, 480);
    connect(splitbtn, &QPushButton::clicked, this, [this] {
        if (selected < 0) return;
        const std::string& t = edit.syls()[size_t(selected)].text;
        size_t at = t.size() / 2;
        while (at > 0 && (uint8_t(t[at]) & 0xC0) == 0x80) --at;
        if (edit.split(size_t(selected), at)) refresh();
    });
    connect(joinbtn, &QPushButton::clicked, this, [this] {
        if (selected >= 0 && edit.join(size_t(selected))) refresh();
    });
    connect(breakbtn, &QPushButton::clicked, this, [this] {
        if (selected >= 0 && edit.breakline(size_t(selected))) refresh();
    });
    connect(undobtn, &QPushButton::clicked, this, [this] {
        if (edit.undo()) refresh();
    });
    connect(placebtn, &QPushButton::clicked, this, [this] { onplace(); });
    connect(playbtn, &QPushButton::clicked, this, [this] {
        if (player.state == plplaying) stop();
        else play();
    });
    connect(savebtn, &QPushButton::clicked, this, [this] { onsave(); });
    connect(linelist, &QListWidget::currentRowChanged, this, [this](int row) {
        // The line's first syllable, brought into view.
        const auto& s = edit.syls();
        int line = -1;
        for (size_t i = 0; i < s.size(); ++i) {
            line += s[i].line || i == 0;
            if (line == row) {
                select(int(i));
                scroll->ensureVisible(roll->xof(s[i].t), 0, 200, 0);
                break;
            }
        }
    });
}

Clyreditdlg::~Clyreditdlg() { player.close(true); }

bool Clyreditdlg::play() {
    if (!playing || playing->path != edit.path()) {
        player.close(true);
        playing = std::make_unique<Cmidfil>(edit.path());
        if (!playing->rdmidi()) {
            playing.reset();
            return false;
        }
        player.midiout = theapp().settings.midiout;
        player.init(playing.get(), nullptr);
        player.setmode(false);
    }
    const auto& s = edit.syls();
    player.seek(selected >= 0 && size_t(selected) < s.size() ? std::max(0.0, s[size_t(selected)].t - 1e6) : 0);
    if (!player.play()) return false;
    playbtn->setText("St&op");
    roll->setFocus();
    return true;
}

void Clyreditdlg::stop() {
    player.stop();
    lit = -1;
    playbtn->setText("P&lay");
    roll->update();
}

void Clyreditdlg::changed() {
    if (player.state != plplaying && lit >= 0) {
        lit = -1;
        playbtn->setText("P&lay");
        roll->update();
    }
}

void Clyreditdlg::moved() {
    const double pos = player.heard();
    const auto& s = edit.syls();
    int k = -1;
    for (size_t i = 0; i < s.size() && s[i].t <= pos; ++i) k = int(i);
    if (k != lit) {
        lit = k;
        if (k >= 0) scroll->ensureVisible(roll->xof(s[size_t(k)].t), 0, 300, 0);
        roll->update();
    }
}

bool Clyreditdlg::tapnext() {
    if (player.state != plplaying) return false;
    const size_t next = selected < 0 ? 0 : size_t(selected) + 1;
    if (next >= edit.syls().size()) return false;
    edit.tap(next, player.heard());
    select(int(next));
    refresh();
    return true;
}

void Clyreditdlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && player.state == plplaying) {
        tapnext();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool Clyreditdlg::load(const std::string& path) {
    std::string err;
    if (!edit.open(path, err)) {
        plat::msgbox(err, "Lyrics editor", plat::mbicon::warning);
        return false;
    }
    selected = -1;
    refresh();
    return true;
}

void Clyreditdlg::select(int syl) {
    selected = syl;
    roll->update();
}

void Clyreditdlg::refresh() {
    const std::vector<std::string> lines = edit.lines();
    const int row = linelist->currentRow();
    linelist->blockSignals(true);
    linelist->clear();
    for (const std::string& l : lines) linelist->addItem(QString::fromUtf8(l.c_str()).trimmed());
    linelist->setCurrentRow(std::min(row, int(lines.size()) - 1));
    linelist->blockSignals(false);
    if (selected >= int(edit.syls().size())) selected = -1;
    undobtn->setEnabled(edit.edited());
    roll->relayout();
}

bool Clyreditdlg::saveto(const std::string& path) {
    std::string err;
    if (!edit.save(path, err)) {
        plat::msgbox(err, "Lyrics editor", plat::mbicon::warning);
        return false;
    }
    return true;
}

void Clyreditdlg::onplace() {
    Cfilereq req;
    req.title = "Place lyrics";
    req.filter = "Text Files (*.txt);;All Files (*)";
    QString path = askfile(this, req);
    if (path.isEmpty()) return;
    std::string text, err;
    if (!readlyricsfile(ss(path), "", text, err) || !edit.place(text, Csyncopts{}, err)) {
        plat::msgbox(err, "Lyrics editor", plat::mbicon::warning);
        return;
    }
    selected = -1;
    refresh();
}

void Clyreditdlg::onsave() {
    Cfilereq req;
    req.kind = Cfilereq::save;
    req.title = "Save as KAR";
    std::string name = edit.path();
    if (name.rfind('.') != std::string::npos) name.erase(name.rfind('.'));
    req.dir = qs(name + ".kar");
    req.filter = "Karaoke Files (*.kar);;All Files (*)";
    req.defext = "kar";
    QString path = askfile(this, req);
    if (!path.isEmpty()) saveto(ss(path));
}

void addlyreditmenu(QMenu* tools, QWidget* parent) {
    if (!tools) return;
    QAction* a = tools->addAction("&Lyrics editor...");
    a->setStatusTip("Places and times the syllables of the current song on its melody");
    QObject::connect(a, &QAction::triggered, parent, [parent] {
        Capp& app = theapp();
        if (!app.song) {
            plat::msgbox("Open a MIDI/Kar file first", "Lyrics editor", plat::mbicon::warning);
            return;
        }
        Clyreditdlg dlg(parent);
        if (dlg.load(app.songpath)) dlg.exec();
    });
}
