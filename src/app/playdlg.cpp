#include "app/playdlg.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/lyrwnd.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "work/synthport.h"

namespace {
const bool registered = regtool(tool::player, [] { return std::make_unique<Cplaydlg>(); });
}

Cplaydlg::Cplaydlg(QWidget* parent) : Ctooldlg(parent), ply(&notify, this) {
    setWindowTitle("Canzio - File player");
    Capp& app = theapp();
    regsynthport(app.settings);
    ply.midiout = app.settings.midiout;
    ply.waveout = app.settings.waveout;

    auto* file = new QGroupBox("File");
    radmidi = new QRadioButton("&Midi/Kar");
    radwave = new QRadioButton("&Wave");
    name = new QLineEdit;
    name->setReadOnly(true);
    name->setMinimumWidth(240);
    browse = new QPushButton("&Browse");
    auto* fl = new QGridLayout(file);
    fl->addWidget(radmidi, 0, 0);
    fl->addWidget(radwave, 0, 1);
    fl->addWidget(name, 1, 0, 1, 2);
    fl->addWidget(browse, 1, 2);

    auto* show = new QGroupBox("Show lyrics");
    const char* lyrtexts[3] = {"Non&e", "No&rmal", "&Full-screen"};
    auto* sl = new QVBoxLayout(show);
    for (int i = 0; i < 3; ++i) {
        radlyr[i] = new QRadioButton(lyrtexts[i]);
        radlyr[i]->setAutoExclusive(false);
        sl->addWidget(radlyr[i]);
    }
    radmidi->setAutoExclusive(false);
    radwave->setAutoExclusive(false);

    bar = new QSlider(Qt::Horizontal);
    bar->setRange(0, 10000);
    bar->setPageStep(500);
    btnplay = new QPushButton("&Play");
    btnpause = new QPushButton("Pa&use");
    btnstop = new QPushButton("&Stop");
    txtstate = new QLabel;
    txtstate->setAlignment(Qt::AlignCenter);
    txtstate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    txtstate->setMinimumWidth(180);
    btnhelp = new QPushButton("&Help");
    btnclose = new QPushButton("&Close");
    for (QPushButton* b : {browse, btnplay, btnpause, btnstop, btnhelp, btnclose}) b->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(file, 1);
    top->addWidget(show);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnplay);
    buttons->addWidget(btnpause);
    buttons->addWidget(btnstop);
    buttons->addWidget(txtstate, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnhelp);
    bottom->addWidget(btnclose);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(bar);
    all->addLayout(buttons);
    all->addLayout(bottom);

    connect(browse, &QPushButton::clicked, this, [this] { onbrowse(); });
    connect(radmidi, &QRadioButton::clicked, this, [this](bool on) {
        if (on && ply.wavemode) {
            name->setText(qs(theapp().songname));
            ply.setmode(false);
        }
        updctl();
    });
    connect(radwave, &QRadioButton::clicked, this, [this](bool on) {
        if (on && !ply.wavemode) {
            name->setText(qs(theapp().wavename));
            ply.setmode(true);
            updbar();
        }
        updctl();
    });
    for (int i = 0; i < 3; ++i)
        connect(radlyr[i], &QRadioButton::clicked, this, [this, i] { ply.setlyrics(i); });
    connect(btnplay, &QPushButton::clicked, this, [this] { ply.play(); });
    connect(btnpause, &QPushButton::clicked, this, [this] { ply.pause(); });
    connect(btnstop, &QPushButton::clicked, this, [this] { ply.stop(); });
    connect(bar, &QSlider::valueChanged, this, [this](int v) {
        if (!setting) ply.seekbar(v);
    });
    ticker = new QTimer(this);
    ticker->setInterval(250);
    connect(ticker, &QTimer::timeout, this, [this] { moved(); });
    connect(btnhelp, &QPushButton::clicked, this, [] { showhelp("Hlplayer.htm"); });
    connect(btnclose, &QPushButton::clicked, this, [this] { reject(); });

    // Opening: the player takes the current files as the main window shows them.
    ply.init(app.song.get(), curwave());
    name->setText(qs(ply.wavemode ? app.wavename : app.songname));
    if (ply.wavemode && !curwave()) name->clear();
    updtxt();
    updctl();
    updbar();
}

Cplaydlg::~Cplaydlg() {
    ply.close();
    lyr.reset();
}

QString Cplaydlg::statetext() const { return txtstate->text(); }

void Cplaydlg::updtxt() { txtstate->setText(qs(ply.timetext())); }

void Cplaydlg::updbar() {
    setting = true;
    bar->setValue(ply.barpos());
    setting = false;
}

void Cplaydlg::updctl() {
    Capp& app = theapp();
    const int st = ply.state;
    const bool stopped = st == plstopped;
    btnplay->setEnabled(st == plstopped || st == plpaused);
    btnstop->setEnabled(st == plplaying || st == plpaused);
    btnpause->setEnabled(st == plplaying);
    browse->setEnabled(st == plnone || st == plstopped);
    bar->setEnabled(st == plstopped || st == plpaused);
    setAcceptDrops(ply.dropsok());

    radwave->setEnabled(stopped && curwave());
    radmidi->setEnabled(stopped && app.song);
    if (stopped) {
        radwave->setChecked(ply.wavemode);
        radmidi->setChecked(!ply.wavemode);
    }
    const bool lyrok = stopped && app.song && iskar(app.songname);
    for (int i = 0; i < 3; ++i) radlyr[i]->setEnabled(lyrok);
    if (stopped) {
        const int m = ply.lyrmode == 2 ? 2 : ply.lyrmode == 1 ? 1 : 0;
        for (int i = 0; i < 3; ++i) radlyr[i]->setChecked(i == m);
    }

    QWidget* focus = st == plnone ? browse : st == plplaying ? btnstop : btnplay;
    // A full-screen lyrics window keeps the keyboard while it shows; one beside leaves it here.
    if (!lyr || !lyr->fullscreen()) focus->setFocus();
}

void Cplaydlg::changed() {
    if (ply.state == plplaying)
        ticker->start();
    else
        ticker->stop();
    updctl();
    updtxt();
    updbar();
}

void Cplaydlg::moved() {
    updbar();
    updtxt();
}

void Cplaydlg::lyropen(double start, bool timed) {
    Capp& app = theapp();
    if (!app.song) return;
    Clyrwnd::Cinit in;
    in.song = app.songname;
    in.head = ply.head();
    in.division = app.song->division;
    in.start = start;
    in.full = ply.lyrmode == 2;
    if (timed) in.clock = [this] { return ply.heard(); };
    // The lyrics window's close request stops the play-back.
    in.closereq = [this] { ply.stop(); };
    lyr = std::make_unique<Clyrwnd>(this, std::move(in));
    lyr->start();
}

void Cplaydlg::lyrclose() { lyr.reset(); }

void Cplaydlg::lyrsyll(const Cevnode* node) {
    if (lyr) lyr->onsyll(node);
}

void Cplaydlg::onbrowse() {
    Capp& app = theapp();
    Cfilereq req;
    req.kind = Cfilereq::open;
    req.filter =
        "MIDI, Kar & WAVE Files (*.mid *.midi *.kar *.wav);;MIDI Files (*.mid *.midi);;Karaoke Files (*.kar);;"
        "WAVE Files (*.wav);;All Files (*)";
    if (!app.song && !app.wave) req.dir = qs(app.settings.workdir);
    QString f = askfile(this, req);
    if (f.isEmpty()) return;
    loadfile(ss(f));
}

void Cplaydlg::loadfile(const std::string& path) {
    switch (browsekind(path)) {
    case filekind::song: loadsong(path); break;
    case filekind::wave: loadwave(path); break;
    default:
        plat::msgbox(playmsg::unknown, playmsg::unknowncap, plat::mbicon::warning);
        return;
    }
    afterload();
}

void Cplaydlg::dropfiles(const QStringList& paths) {
    if (paths.isEmpty() || !ply.dropsok()) return;
    std::string path = ss(paths.front());
    switch (dropkind(path)) {
    case filekind::song: loadsong(path); break;
    case filekind::wave: loadwave(path); break;
    default: return;
    }
    afterload();
}

void Cplaydlg::loadsong(const std::string& path) {
    bool ok = setcursong(path);
    Capp& app = theapp();
    name->setText(ok ? qs(app.songname) : QString());
    ply.songloaded(ok ? app.song.get() : nullptr);
}

void Cplaydlg::loadwave(const std::string& path) {
    setcurwave(path);
    Capp& app = theapp();
    name->setText(qs(app.wavename));
    ply.waveloaded(app.wave.get());
}

void Cplaydlg::afterload() {
    refreshmain();
    ply.afterload();
}

void Cplaydlg::ending(bool sysclose) {
    ply.close(sysclose);
    lyr.reset();
}

void Cplaydlg::reject() {
    ending(false);
    Ctooldlg::reject();
}

void Cplaydlg::closeEvent(QCloseEvent* e) {
    ending(true);
    Ctooldlg::closeEvent(e);
}

void Cplaydlg::dragEnterEvent(QDragEnterEvent* e) {
    if (ply.dropsok() && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Cplaydlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    dropfiles(paths);
}
