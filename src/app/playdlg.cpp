#include "app/playdlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QSpinBox>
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
#include "app/cdgfeed.h"
#include "app/lyrwnd.h"
#include "app/singcoach.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "work/guide.h"
#include "work/songmem.h"
#include "work/synthport.h"

namespace {
const bool registered = regtool(tool::player, [] { return std::make_unique<Cplaydlg>(); });
}

Cplaydlg::Cplaydlg(QWidget* parent) : Ctooldlg(parent), ply(&notify, this) {
    setWindowTitle("Canzio - File player");
    Capp& app = theapp();
    regsynthport(app.settings, Csynthport::playms);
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
    keybox = new QSpinBox;
    keybox->setRange(Cplayer::minkey, Cplayer::maxkey);
    keybox->setPrefix("Key ");
    keybox->setToolTip("Semitones up or down (+ and - while playing); the drum channel stays");
    tempobox = new QSpinBox;
    tempobox->setRange(Cplayer::minspeed, Cplayer::maxspeed);
    tempobox->setSingleStep(5);
    tempobox->setPrefix("Tempo ");
    tempobox->setSuffix(" %");
    tempobox->setToolTip("Percent of the written speed ([ and ] while playing)");
    btnreset = new QPushButton("Rese&t");
    btnreset->setToolTip("Key and tempo as written");
    guidebox = new QComboBox;
    guidebox->addItems({"On", "Soft", "Off"});
    guidebox->setToolTip("The guide melody: the instrument that plays the sung melody");
    for (QPushButton* b : {browse, btnplay, btnpause, btnstop, btnhelp, btnclose, btnreset}) b->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(file, 1);
    top->addWidget(show);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnplay);
    buttons->addWidget(btnpause);
    buttons->addWidget(btnstop);
    btnsing = new QPushButton("Sin&g");
    btnsing->setAutoDefault(false);
    btnsing->setToolTip("The melody to sing on a staff as the song plays");
    buttons->addWidget(btnsing);
    buttons->addWidget(txtstate, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(keybox);
    bottom->addWidget(tempobox);
    bottom->addWidget(btnreset);
    bottom->addWidget(new QLabel("Guide melody"));
    bottom->addWidget(guidebox);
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
            recall();
        }
        updctl();
    });
    connect(radwave, &QRadioButton::clicked, this, [this](bool on) {
        if (on && !ply.wavemode) {
            name->setText(qs(theapp().wavename));
            ply.setmode(true);
            recall();
            updbar();
        }
        updctl();
    });
    for (int i = 0; i < 3; ++i)
        connect(radlyr[i], &QRadioButton::clicked, this, [this, i] { ply.setlyrics(i); });
    connect(btnplay, &QPushButton::clicked, this, [this] { ply.play(); });
    connect(btnpause, &QPushButton::clicked, this, [this] { ply.pause(); });
    connect(btnstop, &QPushButton::clicked, this, [this] { ply.stop(); });
    connect(btnsing, &QPushButton::clicked, this, [this] {
        if (!theapp().song) return;
        if (!sing)
            sing = std::make_unique<Csingcoach>(this, nullptr, [this] { return ply.heard(); },
                                                [this] { return Cplayed(ply.key, ply.speed / 100.0); });
        sing->load(*theapp().song);
        sing->show();
    });
    connect(bar, &QSlider::valueChanged, this, [this](int v) {
        if (!setting) ply.seekbar(v);
    });
    connect(keybox, &QSpinBox::valueChanged, this, [this](int v) {
        if (!setting && ply.setkey(v)) keep();
    });
    connect(tempobox, &QSpinBox::valueChanged, this, [this](int v) {
        if (!setting && ply.setspeed(v)) keep();
    });
    connect(btnreset, &QPushButton::clicked, this, [this] {
        const bool a = ply.setkey(0), b = ply.setspeed(100);
        if (a || b) keep();
    });
    connect(guidebox, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!setting) ply.setguide(i);
    });
    ticker = new QTimer(this);
    ticker->setInterval(250);
    connect(ticker, &QTimer::timeout, this, [this] { moved(); });
    connect(btnhelp, &QPushButton::clicked, this, [] { showhelp("Hlplayer.htm"); });
    connect(btnclose, &QPushButton::clicked, this, [this] { reject(); });

    // Opening: the player takes the current files as the main window shows them; a WAVE file of
    // another song (the one before the song opened last) is not played under this one's lyrics.
    ply.init(app.song.get(), curwave());
    if (ply.wavemode && app.song && !wavefitssong()) ply.setmode(false);
    // An MP3+G's sound plays with its pictures.
    if (ply.wavemode && curmp3g()) ply.setlyrics(1);
    recall();
    name->setText(qs(ply.wavemode ? app.wavename : app.songname));
    if (ply.wavemode && !curwave()) name->clear();
    updtxt();
    updctl();
    updbar();
}

Cplaydlg::~Cplaydlg() {
    ply.close();
    lyr.reset();
    cdgdec.reset();
    sing.reset();
}

QString Cplaydlg::statetext() const { return txtstate->text(); }

void Cplaydlg::updtxt() { txtstate->setText(qs(ply.timetext())); }

std::string Cplaydlg::curpath() const {
    const Capp& app = theapp();
    if (ply.wavemode) return curwave() ? app.wavepath : std::string();
    return app.song ? app.songpath : std::string();
}

void Cplaydlg::recall() {
    const std::string p = curpath();
    const Csongmem m = p.empty() ? Csongmem{} : recallsong(inipath(theapp().progdir), p);
    ply.setkey(m.key);
    ply.setspeed(m.speed);
    showkey();
}

void Cplaydlg::keep() {
    const std::string p = curpath();
    if (!p.empty()) keepsong(inipath(theapp().progdir), p, {ply.key, ply.speed});
}

void Cplaydlg::showkey() {
    const bool was = setting;
    setting = true;
    keybox->setValue(ply.key);
    tempobox->setValue(ply.speed);
    btnreset->setEnabled(ply.key != 0 || ply.speed != 100);
    guidebox->setCurrentIndex(std::clamp(ply.guide, 0, 2));
    // Changed while the song plays too; a WAVE file has none.
    guidebox->setEnabled(!ply.wavemode);
    setting = was;
}

void Cplaydlg::keyPressEvent(QKeyEvent* e) {
    if (!takekey(e)) Ctooldlg::keyPressEvent(e);
}

bool Cplaydlg::takekey(QKeyEvent* e) {
    const QString t = e->text();
    bool hit = true;
    if (t == "+" || t == "=")
        hit = ply.setkey(ply.key + 1);
    else if (t == "-")
        hit = ply.setkey(ply.key - 1);
    else if (t == "]")
        hit = ply.setspeed(ply.speed + 5);
    else if (t == "[")
        hit = ply.setspeed(ply.speed - 5);
    else
        return false;
    if (hit) keep();
    return true;
}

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
    const bool lyrok = stopped && ((app.song && iskar(app.songname)) || (ply.wavemode && curmp3g()));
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
    showkey();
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
    const bool pics = ply.wavemode && timed && curmp3g();
    if (!app.song && !pics) return;
    Clyrwnd::Cinit in;
    in.song = app.songname;
    // One window's pictures at a time are decoded.
    lyr.reset();
    if (pics) {
        if (!cdgdec || cdgdec->song != app.mp3g) cdgdec = std::make_shared<Ccdgdec>(app.mp3g);
        in.mp3g = cdgdec;
    } else {
        in.head = ply.head();
        in.division = app.song->division;
    }
    in.start = start;
    in.full = ply.lyrmode == 2;
    if (timed) in.clock = [this] { return ply.heard(); };
    // The lyrics window's close request stops the play-back.
    in.closereq = [this] { ply.stop(); };
    in.keyreq = [this](QKeyEvent* e) { return takekey(e); };
    in.speed = [this] { return ply.speed / 100.0; };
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
    recall();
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
