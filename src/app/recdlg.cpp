#include "app/recdlg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <QButtonGroup>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/lyrwnd.h"
#include "app/qtnotify.h"
#include "app/singcoach.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"
#include "work/calib.h"
#include "work/player.h"
#include "work/songmem.h"
#include "work/synthport.h"

namespace {

const char* const takename = "take1.wav";

QPushButton* button(const char* text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    return b;
}

QLineEdit* namebox() {
    auto* e = new QLineEdit;
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    return e;
}

bool songiskar() {
    const Capp& a = theapp();
    return a.song && iskar(a.songname);
}

}  // namespace

Crecdlg::Crecdlg(QWidget* parent) : Ctooldlg(parent) {
    setWindowTitle("Canzio - Recorder");
    Capp& app = theapp();
    regsynthport(app.settings);
    note = std::make_unique<Cqtnotify>(this);
    r = std::make_unique<Crecorder>(note.get(), static_cast<Creclis*>(this));
    r->wavein = app.settings.wavein;
    r->waveout = app.settings.waveout;
    r->midiout = app.settings.midiout;
    r->mutes = &chaninfo();
    // The song wins over the WAVE file when both exist.
    r->kind = app.song ? Crecorder::song : curwave() ? Crecorder::wave : Crecorder::none;

    auto* pbgroup = new QGroupBox("Play-back");
    auto* kinds = new QButtonGroup(this);
    const char* kindtext[3] = {"&None", "&Midi/Kar", "&Wave"};
    auto* kindrow = new QHBoxLayout;
    for (int k = 0; k < 3; ++k) {
        kindbtn[k] = new QRadioButton(kindtext[k]);
        kinds->addButton(kindbtn[k], k);
        kindrow->addWidget(kindbtn[k]);
        connect(kindbtn[k], &QRadioButton::clicked, this, [this, k] { setkind(k); });
    }
    kindrow->addStretch(1);
    pbname = namebox();
    // Room for a usual song name ("Artist - Title.kar").
    pbname->setMinimumWidth(pbname->fontMetrics().averageCharWidth() * 40);
    pbbrowse = button("&Browse");
    auto* pbrow = new QHBoxLayout;
    pbrow->addWidget(pbname, 1);
    pbrow->addWidget(pbbrowse);
    auto* pbbox = new QVBoxLayout(pbgroup);
    pbbox->addLayout(kindrow);
    pbbox->addLayout(pbrow);
    {
        keybox = new QSpinBox;
        keybox->setRange(Cplayer::minkey, Cplayer::maxkey);
        keybox->setPrefix("Key ");
        tempobox = new QSpinBox;
        tempobox->setRange(Cplayer::minspeed, Cplayer::maxspeed);
        tempobox->setSingleStep(5);
        tempobox->setPrefix("Tempo ");
        tempobox->setSuffix(" %");
        keyreset = button("Rese&t");
        guidebox = new QComboBox;
        guidebox->addItems({"On", "Soft", "Off"});
        auto* keyrow = new QHBoxLayout;
        keyrow->addWidget(keybox);
        keyrow->addWidget(tempobox);
        keyrow->addWidget(keyreset);
        keyrow->addWidget(new QLabel("Guide melody"));
        keyrow->addWidget(guidebox);
        keyrow->addStretch(1);
        pbbox->addLayout(keyrow);
        auto keep = [this] {
            keyreset->setEnabled(r->key != 0 || r->speed != 100);
            if (r->cursong()) keepsong(inipath(theapp().progdir), theapp().songpath, {r->key, r->speed});
        };
        connect(keybox, &QSpinBox::valueChanged, this, [this, keep](int v) {
            if (v == r->key) return;
            r->setkey(v);
            keep();
        });
        connect(tempobox, &QSpinBox::valueChanged, this, [this, keep](int v) {
            if (v == r->speed) return;
            r->setspeed(v);
            keep();
        });
        connect(keyreset, &QPushButton::clicked, this, [this] {
            keybox->setValue(0);
            tempobox->setValue(100);
        });
        connect(guidebox, &QComboBox::currentIndexChanged, this, [this](int i) { r->setguide(i); });
    }

    auto* lyrgroup = new QGroupBox("Show lyrics");
    auto* lyrgrp = new QButtonGroup(this);
    const char* lyrtext[3] = {"Non&e", "No&rmal", "&Full-screen"};
    auto* lyrbox = new QVBoxLayout(lyrgroup);
    for (int m = 0; m < 3; ++m) {
        lyrbtn[m] = new QRadioButton(lyrtext[m]);
        lyrgrp->addButton(lyrbtn[m], m);
        lyrbox->addWidget(lyrbtn[m]);
        connect(lyrbtn[m], &QRadioButton::clicked, this, [this, m] { setlyrics(m); });
    }

    auto* outgroup = new QGroupBox("Output file");
    outname = namebox();
    outbrowse = button("Br&owse");
    auto* outrow = new QHBoxLayout(outgroup);
    outrow->addWidget(outname, 1);
    outrow->addWidget(outbrowse);

    bar = new QProgressBar;
    bar->setRange(0, 10000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(14);

    startbtn = button("&Start");
    stopbtn = button("Sto&p");
    playbtn = button("P&lay");
    timetext = new QLabel;
    timetext->setAlignment(Qt::AlignCenter);
    timetext->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    timetext->setMinimumWidth(120);
    // The recorded time is padded with spaces; they must keep their width.
    QFont mono = timetext->font();
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFamily("Liberation Mono");
    timetext->setFont(mono);
    levelbar = new QProgressBar;
    levelbar->setRange(-600, 0);
    levelbar->setValue(-600);
    levelbar->setTextVisible(false);
    levelbar->setFixedHeight(10);
    levelbar->setToolTip("Input level: set the microphone so that the loudest singing stays below the end");
    clipwarn = new QLabel("Clip!");
    clipwarn->setStyleSheet("color: red; font-weight: bold");
    clipwarn->setVisible(false);
    helpbtn = button("&Help");
    closebtn = button("&Close");
    calbtn = button("Calibrate");
    calbtn->setToolTip("Plays a few clicks on the wave output and finds them in the wave input, so that every "
                       "take lines up with the music (let the input hear the output)");
    offsetbox = new QSpinBox;
    offsetbox->setRange(-5000, 5000);
    offsetbox->setSuffix(" ms");
    offsetbox->setToolTip("Added by hand to the measured round trip (positive: the takes were still late)");

    auto* top = new QHBoxLayout;
    top->addWidget(pbgroup, 3);
    top->addWidget(lyrgroup, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startbtn);
    buttons->addWidget(stopbtn);
    buttons->addWidget(playbtn);
    singbtn = button("Sin&g");
    singbtn->setToolTip("The melody to sing on a staff, your pitch over it, and the take's score");
    buttons->addWidget(singbtn);
    buttons->addWidget(timetext, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(helpbtn);
    bottom->addStretch(1);
    bottom->addWidget(calbtn);
    bottom->addWidget(offsetbox);
    bottom->addWidget(closebtn);
    auto* box = new QVBoxLayout(this);
    box->addLayout(top);
    box->addWidget(outgroup);
    box->addWidget(bar);
    auto* levelrow = new QHBoxLayout;
    levelrow->addWidget(new QLabel("Input"));
    levelrow->addWidget(levelbar, 1);
    levelrow->addWidget(clipwarn);
    box->addLayout(levelrow);
    box->addLayout(buttons);
    status = new QLabel;
    status->setWordWrap(true);
    status->setVisible(false);
    box->addWidget(status);
    box->addSpacing(4);
    box->addLayout(bottom);
    setMinimumWidth(430);

    connect(startbtn, &QPushButton::clicked, this, [this] { start(); });
    connect(stopbtn, &QPushButton::clicked, this, [this] { stop(); });
    connect(playbtn, &QPushButton::clicked, this, [this] { play(); });
    connect(pbbrowse, &QPushButton::clicked, this, [this] { browseplay(); });
    connect(outbrowse, &QPushButton::clicked, this, [this] { browseout(); });
    connect(helpbtn, &QPushButton::clicked, this, [] { showhelp("Hlprecor.htm"); });
    connect(closebtn, &QPushButton::clicked, this, [this] { accept(); });
    connect(calbtn, &QPushButton::clicked, this, [this] { calibrate(); });
    connect(singbtn, &QPushButton::clicked, this, [this] { opensing(); });
    {
        const Clatcorr c = loadcorr(inipath(theapp().progdir), r->waveout, r->wavein);
        r->correction = c.total();
        offsetbox->setValue(c.manualms);
    }
    connect(offsetbox, &QSpinBox::valueChanged, this, [this](int v) { setoffset(v); });
    // The meter moves before recording too, so that the microphone can be set before singing.
    auto* levels = new QTimer(this);
    connect(levels, &QTimer::timeout, this, [this] { showlevel(); });
    levels->start(50);

    // Opening.
    r->setwave(curwave());
    if (app.song) r->setsong(app.song.get());
    recallkey();
    if (r->kind == Crecorder::wave) {
        pbname->setText(qs(app.wavename));
        r->total = curwave()->getdur();
    } else if (r->kind == Crecorder::song) {
        pbname->setText(qs(app.songname));
        r->total = r->songdur;
    }
    if (app.song) lyrmode = iskar(app.songname) ? 1 : 0;
    // Each Start of the default take goes to the next free number (take1.wav, take2.wav, ...).
    r->settake(app.settings.workdir + "/" + takename, true);
    outname->setText(takename);
    updctl();
    setAcceptDrops(true);
}

Crecdlg::~Crecdlg() {
    closelyrics();
    sing.reset();
    r.reset();
}

void Crecdlg::calibrate() {
    if (r->state != Crecorder::idle || (cal && cal->running())) return;
    r->monitor(false);
    montried = false;
    cal = std::make_unique<Ccalib>(note.get(), r->wavein, r->waveout);
    cal->done = [this] { calibrated(); };
    if (!cal->start()) {
        if (!cal->result().why.empty())
            plat::msgbox("The round trip could not be measured:\n" + cal->result().why, "Calibrate",
                         plat::mbicon::warning);
        updctl();
        return;
    }
    timetext->setText("Calibrating");
    updctl();
}

// On the recorder's note, inside the measurement's own call: it is kept until the next one.
void Crecdlg::calibrated() {
    const Ccalibres& res = cal->result();
    timetext->clear();
    updctl();
    if (!res.ok) {
        if (res.why != "stopped")
            plat::msgbox("The round trip could not be measured:\n" + res.why, "Calibrate", plat::mbicon::warning);
        return;
    }
    const std::string ini = inipath(theapp().progdir);
    Clatcorr c = loadcorr(ini, r->waveout, r->wavein);
    c.measured = true;
    c.frames = res.frames;
    c.manualms = offsetbox->value();
    r->correction = c.total();
    char b[96];
    std::snprintf(b, sizeof b, "%.1f ms", res.ms());
    if (!storecorr(ini, r->waveout, r->wavein, c))
        plat::msgbox("The correction could not be stored in\n" + ini + "\nIt is used until the Recorder closes",
                     "Calibrate", plat::mbicon::warning);
    else
        plat::msgbox(std::string("Round trip measured: takes are corrected by ") + b + " more", "Calibrate",
                     plat::mbicon::info);
}

void Crecdlg::showlevel() {
    // Opened again once after each recording or measurement (which take the input for themselves).
    if (r->state == Crecorder::idle && !(cal && cal->running()) && !r->monitoring() && !montried && isVisible()) {
        montried = true;
        r->monitor(true);
    }
    meter.feed(r->peak(), plat::mstime());
    levelbar->setValue(std::clamp(static_cast<int>(std::lround(meter.hold * 10)), -600, 0));
    clipwarn->setVisible(meter.clip);
}

void Crecdlg::setoffset(int ms) {
    const std::string ini = inipath(theapp().progdir);
    Clatcorr c = loadcorr(ini, r->waveout, r->wavein);
    c.manualms = ms;
    r->correction = c.total();
    storecorr(ini, r->waveout, r->wavein, c);
}

void Crecdlg::updctl() {
    const Capp& app = theapp();
    const bool calibrating = cal && cal->running();
    const bool idle = r->state == Crecorder::idle && !calibrating;
    calbtn->setEnabled(idle);
    offsetbox->setEnabled(idle);
    startbtn->setEnabled(idle);
    stopbtn->setEnabled(!idle);
    playbtn->setEnabled(idle && r->takeondisk());
    singbtn->setEnabled(r->kind == Crecorder::song || sing);
    pbbrowse->setEnabled(idle);
    outbrowse->setEnabled(idle);
    if (!idle) {
        for (QRadioButton* b : kindbtn) b->setEnabled(false);
        for (QRadioButton* b : lyrbtn) b->setEnabled(false);
        stopbtn->setFocus();
        return;
    }
    kindbtn[0]->setEnabled(true);
    kindbtn[1]->setEnabled(app.song != nullptr);
    kindbtn[2]->setEnabled(curwave() != nullptr);
    kindbtn[r->kind]->setChecked(true);
    const bool kar = songiskar();
    for (QRadioButton* b : lyrbtn) b->setEnabled(kar);
    lyrbtn[lyrmode >= 0 && lyrmode <= 2 ? lyrmode : 0]->setChecked(true);
    startbtn->setFocus();
}

void Crecdlg::clearpos() {
    timetext->clear();
    bar->setValue(0);
    r->position = 0;
}

void Crecdlg::setkind(int k) {
    if (k == r->kind || !kindbtn[k]->isChecked()) return;
    Capp& app = theapp();
    r->kind = static_cast<Crecorder::kind_t>(k);
    if (k == Crecorder::none) {
        pbname->clear();
    } else if (k == Crecorder::song) {
        pbname->setText(qs(app.songname));
        if (!r->haslist()) r->setsong(app.song.get());
        r->total = r->songdur;
    } else {
        pbname->setText(qs(app.wavename));
        r->total = curwave() ? curwave()->getdur() : 0;
    }
    clearpos();
    updctl();
}

void Crecdlg::setlyrics(int mode) {
    lyrmode = mode;
    updctl();
}

void Crecdlg::start() {
    montried = false;
    if (sing && r->kind == Crecorder::song && r->cursong()) sing->load(*r->cursong());
    stallshown = false;
    status->clear();
    status->setVisible(false);
    const bool ok = r->start();
    outname->setText(qs(plat::basename(r->takepath())));
    if (!ok) {
        updctl();
        return;
    }
    if (lyrmode != 0) openlyrics();
    setAcceptDrops(false);
    updctl();
    if (lyr && lyr->fullscreen()) lyr->setFocus();
}

void Crecdlg::openlyrics() {
    const Capp& app = theapp();
    if (!app.song || !r->haslist()) return;
    Clyrwnd::Cinit in;
    in.song = app.songname;
    in.head = r->head();
    in.division = app.song->division;
    in.start = 0;
    in.full = lyrmode == 2;
    if (r->kind == Crecorder::wave) in.clock = [this] { return r->heard(); };
    in.closereq = [this] { stop(); };
    in.speed = [this] { return r->speed / 100.0; };
    lyr = std::make_unique<Clyrwnd>(this, std::move(in));
    lyr->start();
}

void Crecdlg::closelyrics() { lyr.reset(); }

void Crecdlg::stop() {
    if (cal && cal->running()) {
        cal->stop();
        return;
    }
    if (r->state == Crecorder::idle) return;
    closelyrics();
    r->stop();
    if (sing) sing->ended();
    setAcceptDrops(true);
    updctl();
    tellstalls();
}

// A take the sound moved is kept, and said to be out of time in the status line, once per take,
// with its worst stall: a busy machine is no reason for a box after every take.
void Crecdlg::tellstalls() {
    if (stallshown) return;
    stallshown = true;
    const auto& st = r->stalltimes();
    if (st.empty()) return;
    auto worst = st.front();
    for (const auto& s : st)
        if (s.second > worst.second) worst = s;
    char b[200];
    const double t = std::max(0.0, worst.first);
    std::snprintf(b, sizeof b, "Take out of time: the sound stalled for %.0f ms at %02d:%04.1f%s", worst.second,
                  int(t / 60), std::fmod(t, 60.0),
                  st.size() > 1 ? (" (the worst of " + std::to_string(st.size()) + ")").c_str() : "");
    status->setText(QString::fromUtf8(b) + "; the take may be out of time with the song from there on");
    status->setVisible(true);
}

void Crecdlg::opensing() {
    if (!sing) sing = std::make_unique<Csingcoach>(this, r.get(), [this] { return r->heard(); });
    if (r->cursong()) sing->load(*r->cursong());
    sing->show();
}

void Crecdlg::play() {
    if (!r->play()) return;
    setAcceptDrops(false);
    updctl();
}

// Back to idle by itself: the end of the music or of the take, or a failure.
void Crecdlg::stopped() {
    closelyrics();
    if (sing) sing->ended();
    setAcceptDrops(true);
    updctl();
    tellstalls();
}

void Crecdlg::position() {
    bar->setValue(r->total > 0 ? static_cast<int>(std::floor(std::min(r->position, r->total) * 10000.0 / r->total)) : 0);
    timetext->setText(qs(r->postext()));
}

void Crecdlg::recorded() {
    if (r->kind == Crecorder::none) timetext->setText(qs(r->rectext()));
}

void Crecdlg::lyric(const Cevnode* n) {
    if (lyr) lyr->onsyll(n);
}

// The key and tempo the song was sung in last time are offered again.
void Crecdlg::recallkey() {
    const Csongmem m = r->cursong() ? recallsong(inipath(theapp().progdir), theapp().songpath) : Csongmem{};
    r->key = m.key;
    r->speed = m.speed;
    keybox->setValue(m.key);
    tempobox->setValue(m.speed);
    keyreset->setEnabled(!m.asis());
}

void Crecdlg::loadsong(const std::string& path) {
    Capp& app = theapp();
    pbname->setText(qs(plat::basename(path.substr(0, maxpath))));
    if (setcursong(path)) {
        r->setsong(app.song.get());
        r->kind = Crecorder::song;
        r->total = r->songdur;
        lyrmode = iskar(path) ? 1 : 0;
        recallkey();
        return;
    }
    r->setsong(nullptr);
    plat::msgbox(playmsg::badsong, playmsg::badsongcap, plat::mbicon::warning);
    pbname->clear();
    r->kind = Crecorder::none;
}

void Crecdlg::loadwave(const std::string& path) {
    Capp& app = theapp();
    setcurwave(path);
    r->setwave(app.wave.get());
    pbname->setText(qs(app.wavename));
    r->total = app.wave->getdur();
    r->kind = Crecorder::wave;
}

void Crecdlg::browseplay() {
    if (r->state != Crecorder::idle) return;
    const Capp& app = theapp();
    Cfilereq req;
    req.kind = Cfilereq::open;
    req.title = "Open";
    if (!app.song && !app.wave) req.dir = qs(app.settings.workdir);
    req.filter =
        "MIDI, Kar & WAVE Files (*.mid *.midi *.kar *.wav);;MIDI Files (*.mid *.midi);;Karaoke Files (*.kar);;"
        "WAVE Files (*.wav);;All Files (*)";
    QString q = askfile(this, req);
    if (q.isEmpty()) return;
    std::string path = ss(q);
    clearpos();
    switch (browsekind(path)) {
    case filekind::wave:
        loadwave(path);
        break;
    case filekind::song:
        loadsong(path);
        break;
    default:
        plat::msgbox(playmsg::unknown, playmsg::unknowncap, plat::mbicon::warning);
        return;
    }
    updctl();
    refreshmain();
}

void Crecdlg::browseout() {
    if (r->state != Crecorder::idle) return;
    const Capp& app = theapp();
    Cfilereq req;
    req.kind = Cfilereq::save;
    req.title = "Save As";
    if (!app.song && !app.wave) req.dir = qs(app.settings.workdir);
    req.filter = "WAVE Files (*.wav);;All Files (*)";
    req.defext = "wav";
    QString q = askfile(this, req);
    if (q.isEmpty()) return;
    std::string path = ss(q);
    if (!plat::hasext(path, ".wav")) {
        plat::msgbox("You must select a WAVE file\nPlease choose another file and try again", "Invalid file type",
                     plat::mbicon::warning);
        return;
    }
    r->settake(path.substr(0, maxpath));
    outname->setText(qs(plat::basename(r->takepath())));
    updctl();
}

void Crecdlg::dropfiles(const QStringList& paths) {
    if (paths.isEmpty() || r->state != Crecorder::idle) return;
    std::string path = ss(paths.front());
    switch (dropkind(path)) {
    case filekind::wave:
        loadwave(path);
        clearpos();
        break;
    case filekind::song:
        clearpos();
        loadsong(path);
        break;
    default:
        return;
    }
    updctl();
    refreshmain();
}

void Crecdlg::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Crecdlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    dropfiles(paths);
    e->acceptProposedAction();
}

void Crecdlg::leave(bool keep) {
    closelyrics();
    montried = true;  // no more metering once the dialog goes
    r->leave(keep);
    if (!keep || !r->takeondisk()) return;
    // The take becomes the main window's WAVE file.
    Capp& app = theapp();
    std::string path = r->take()->path;  // beside the take's name when a lost device cut it short
    // Sung over the song (or over a WAVE file of it), the take goes with that song.
    app.waveof = r->kind == Crecorder::song ? app.songpath : r->kind == Crecorder::wave ? app.waveof : "";
    ++app.curgen;
    app.wave = r->releasetake();
    app.wavepath = path;
    app.wavename = plat::basename(path);
    refreshmain();
}

void Crecdlg::accept() {
    leave(true);
    Ctooldlg::accept();
}

void Crecdlg::reject() {
    leave(false);
    Ctooldlg::reject();
}

namespace {
const bool reg = regtool(tool::recorder, [] { return std::make_unique<Crecdlg>(); });
}  // namespace
