/*
 * Dialog that renders the current MIDI/Kar song into the current WAVE file through conv, on a
 * worker that reports through lis, and can play the result back. state moves between missing,
 * ready, converting and playing, and updctl enables the controls from it and from conv.running().
 * Controls are loaded from the settings by settoctl and written back by ctltoset just before each
 * conversion. File choices change the application's current files through setcursong and
 * setcurwave, and refreshmain updates the main window; the dialog registers itself as the midic
 * tool during static initialisation.
 */
#include "app/midcnv.h"

#include <algorithm>
#include <cstdlib>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/waveplay.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "work/guide.h"
#include "midi/midfil.h"
#include "platform/sysinfo.h"
#include "synth/synth.h"

namespace {
const char* const helppage = "Hlpmidic.htm";

// A radio pair and a number with its unit, the way the tempo and transposition options read.
QGroupBox* numgroup(const char* title, QRadioButton*& a, const char* atext, QRadioButton*& b, const char* btext,
                    QSpinBox*& spin, int max, const char* unit) {
    auto* g = new QGroupBox(QString::fromUtf8(title));
    a = new QRadioButton(QString::fromUtf8(atext), g);
    b = new QRadioButton(QString::fromUtf8(btext), g);
    // The button group makes the two radios exclusive of each other; the number spans both rows
    // beside them.
    auto* grp = new QButtonGroup(g);
    grp->addButton(a);
    grp->addButton(b);
    spin = new QSpinBox(g);
    spin->setRange(0, max);
    spin->setAlignment(Qt::AlignRight);
    auto* lay = new QGridLayout(g);
    lay->addWidget(a, 0, 0);
    lay->addWidget(b, 1, 0);
    auto* num = new QHBoxLayout;
    num->addWidget(spin);
    num->addWidget(new QLabel(QString::fromUtf8(unit), g));
    lay->addLayout(num, 0, 1, 2, 1, Qt::AlignVCenter);
    lay->setColumnStretch(0, 1);
    return g;
}
}  // namespace

Cmidcnv::Cmidcnv(QWidget* parent)
    : Cworkdlg(parent),
      conv(theapp().settings, &chaninfo()),
      lis(this, [this](const Cworkstep& s) { onprogress(s); }, [this](const Cworkend&) { oncompleted(); }) {
    setWindowTitle("Canzio - MIDI converter");

    QGroupBox* files = filebox(this, "Files",
                               {{"Midi/Kar:", &songedit, &songbrowse, "&Browse"},
                                {"Wave:", &waveedit, &wavebrowse, "Bro&wse"}});
    QGroupBox* tgroup = numgroup("MIDI tempo", slower, "&Slower", faster, "&Faster", tempo, maxslower, "%");
    QGroupBox* pgroup =
        numgroup("MIDI transposition", higher, "Hi&gher", lower, "&Lower", transp, maxtranspose, "1/2 tones");
    auto* opts = new QHBoxLayout;
    opts->addWidget(tgroup, 1);
    opts->addWidget(pgroup, 1);

    verbose = new QCheckBox("Show MIDI error &messages", this);
    norm = new QCheckBox("Normalize WAVE file", this);
    guide = new QComboBox(this);
    guide->addItems({"On", "Soft", "Off"});
    guide->setToolTip("The instrument that plays the sung melody: as written, 12 dB softer, or left out");
    auto* checks = new QHBoxLayout;
    checks->addWidget(verbose);
    checks->addStretch(1);
    checks->addWidget(new QLabel("Guide melody", this));
    checks->addWidget(guide);
    checks->addStretch(1);
    checks->addWidget(norm);

    convbtn = button("&Convert", this);
    abortbtn = button("&Abort", this);
    playbtn = button("&Play", this);
    defbtn = button("&Defaults", this);

    auto* box = new QVBoxLayout(this);
    box->addWidget(files);
    box->addLayout(opts);
    box->addLayout(checks);
    addbottom(box, 100, {convbtn, abortbtn, playbtn, defbtn}, "C&lose", helppage);

    connect(songbrowse, &QPushButton::clicked, this, [this] { browsesong(); });
    connect(wavebrowse, &QPushButton::clicked, this, [this] { browsewave(); });
    connect(convbtn, &QPushButton::clicked, this, [this] { convert(); });
    connect(abortbtn, &QPushButton::clicked, this, [this] { abortwork(); });
    connect(playbtn, &QPushButton::clicked, this, [this] { play(); });
    connect(defbtn, &QPushButton::clicked, this, [this] { defaults(); });
    connect(faster, &QRadioButton::toggled, this, [this] { onfaster(); });

    // Called when playback ends: the dialog goes back to ready and takes drops again.
    player = makeplayer([this] {
        state = ready;
        setAcceptDrops(true);
        updctl();
    });

    Capp& app = theapp();
    // With a song but no WAVE, a WAVE path is derived from the work folder and the song's path,
    // and the main window is told.
    if (!app.wave && app.song) {
        setwave(wavpath(app.settings.workdir, app.songpath));
        refreshmain();
    }
    songedit->setText(app.song ? qs(app.songname) : QString());
    waveedit->setText(app.wave ? qs(app.wavename) : QString());
    readiness();
    settoctl();
    updctl();
    setAcceptDrops(true);
}

// Closing waits for the worker's completion, so a conversion never outlives the dialog; only a
// window destroyed from outside gets here while converting, and then the converter stops it.
Cmidcnv::~Cmidcnv() {
    player.reset();
    if (conv.running()) {
        conv.abort();
        conv.finish(true);
    }
}

void Cmidcnv::readiness() {
    Capp& app = theapp();
    // Ready needs both a song and a WAVE; otherwise missing.
    state = app.wave && app.song ? ready : missing;
}

void Cmidcnv::updctl() {
    const bool idle = state == missing || state == ready;
    // Idle but with the worker still running, e.g. just after Abort, keeps Convert and Play
    // disabled until oncompleted.
    const bool free = idle && !conv.running();
    convbtn->setEnabled(state == ready && free);
    abortbtn->setEnabled(!idle);
    Capp& app = theapp();
    // Play also needs the WAVE file to exist on disk.
    playbtn->setEnabled(state == ready && free && app.wave && plat::fileexists(app.wave->name()));
    for (QWidget* w : std::initializer_list<QWidget*>{songbrowse, wavebrowse, slower, faster, tempo, higher, lower,
                                                      transp, verbose, norm, defbtn})
        w->setEnabled(idle);
    if (!idle)
        abortbtn->setFocus();
    else if (convbtn->isEnabled())
        convbtn->setFocus();
}

void Cmidcnv::settoctl() {
    const Csettings& s = theapp().settings;
    verbose->setChecked(s.verbose);
    norm->setChecked(s.normflag);
    tempo->setMaximum(maxslower);
    // The maximum is reset to maxslower before the value is set; the sign picks the radio, e.g.
    // tempoadj -20 gives Faster with 20. Checking Faster then runs onfaster, which checks that
    // value and lowers the maximum.
    tempo->setValue(std::abs(s.tempoadj));
    (s.tempoadj >= 0 ? slower : faster)->setChecked(true);
    (s.transpose >= 0 ? higher : lower)->setChecked(true);
    transp->setValue(std::abs(s.transpose));
    guide->setCurrentIndex(std::clamp(s.guide, 0, 2));
}

void Cmidcnv::ctltoset() {
    Csettings& s = theapp().settings;
    s.verbose = verbose->isChecked();
    s.normflag = norm->isChecked();
    // The inverse of settoctl: Faster with 20 stores -20, Slower with 20 stores 20.
    s.tempoadj = faster->isChecked() ? -tempo->value() : tempo->value();
    s.transpose = lower->isChecked() ? -transp->value() : transp->value();
    s.guide = guide->currentIndex();
}

// Faster by 100 % or more would stop the song: the number is limited, and a larger one refused.
void Cmidcnv::onfaster() {
    // toggled fires both when Faster is checked and when it is unchecked; unchecking restores the
    // larger maximum.
    if (!faster->isChecked()) {
        tempo->setMaximum(maxslower);
        return;
    }
    // A refused value is replaced by maxfaster before the maximum is lowered.
    if (!tempoadjok(-tempo->value())) {
        warnbox(tempoadjmsg, "Invalid MIDI tempo");
        tempo->setValue(maxfaster);
    }
    tempo->setMaximum(maxfaster);
}

void Cmidcnv::setwave(const std::string& path) {
    // The converter's output is the current song's sound.
    setcurwave(path, theapp().songpath);
    waveedit->setText(qs(theapp().wavename));
}

void Cmidcnv::loadsong(const std::string& path) {
    Capp& app = theapp();
    // The current WAVE belongs to the old song, so it is dropped first; on success a new default
    // WAVE is derived from the new song.
    app.wave.reset();
    app.wavepath.clear();
    app.wavename.clear();
    waveedit->clear();
    if (setcursong(path)) {
        songedit->setText(qs(app.songname));
        setwave(wavpath(app.settings.workdir, app.songpath));
    } else {
        warnbox("The MIDI/KAR file selected could not be loaded\nIt either does not exist, or it is corrupt\n"
                "or it has an unknown format\nPlease select another MIDI/KAR file and try again",
                "Couldn't load MIDI/KAR file");
        app.songpath.clear();
        app.songname.clear();
        songedit->clear();
    }
}

void Cmidcnv::browsesong() {
    Capp& app = theapp();
    Cfilereq req = filereq(Cfilereq::open,
                           "MIDI & Kar Files (*.mid *.midi *.kar);;MIDI Files (*.mid *.midi);;"
                           "Karaoke Files (*.kar);;All Files (*)",
                           !app.song && !app.wave ? qs(app.settings.workdir) : QString());
    // An empty path means cancelled or not accepted.
    std::string path = askfor(this, req, {"mid", "midi", "kar"}, "a MIDI or Kar");
    if (path.empty()) return;
    loadsong(path);
    refreshmain();
    readiness();
    updctl();
}

void Cmidcnv::browsewave() {
    Cfilereq req = filereq(Cfilereq::save, "WAVE Files (*.wav);;All Files (*)", qs(theapp().settings.workdir), "wav");
    std::string path = askfor(this, req, {"wav"}, "a WAVE");
    if (path.empty()) return;
    setwave(path);
    refreshmain();
    readiness();
    updctl();
}

void Cmidcnv::dropfiles(const QStringList& paths) {
    // Drops are ignored while converting or playing.
    if (state == converting || state == playing) return;
    std::string path = firstdrop(paths);
    std::string ext = extof(path);
    if (ext == "wav")
        setwave(path);
    else if (ext == "mid" || ext == "kar")  // ".midi" is only taken through Browse
        loadsong(path);
    else
        return;
    refreshmain();
    readiness();
    updctl();
}

void Cmidcnv::convert() {
    Capp& app = theapp();
    // Guards against a click that arrives after the state has changed.
    if (state != ready || !app.song || !app.wave || conv.running()) return;
    ctltoset();
    // guided is a member copy of the channel info with the guide setting applied; conv keeps a
    // pointer to it, so it must outlive the conversion. If start fails, the dialog stays ready.
    guided = chaninfo();
    applyguide(guided, *app.song, app.settings.guide, app.settings.melody);
    conv.ctx.chaninfo = &guided;
    if (!conv.start(*app.song, *app.wave, lis.work())) return;
    state = converting;
    setAcceptDrops(false);
    bar->setValue(0);
    timetext->setText("00:00 / 00:00");
    updctl();
}

void Cmidcnv::onprogress(const Cworkstep& s) {
    if (state != converting) return;
    bar->setValue(s.pct);
    timetext->setText(timepair(s.pos, s.total));
}

void Cmidcnv::oncompleted() {
    // When closing was asked for during the conversion, the dialog finishes here, after the worker
    // has ended.
    conv.finish(closereq);
    if (closereq) {
        Cworkdlg::done(QDialog::Rejected);
        return;
    }
    readiness();
    setAcceptDrops(true);
    updctl();
}

void Cmidcnv::abortwork() {
    // Abort returns the state to ready or missing at once; conv.running() keeps Convert disabled
    // until oncompleted.
    if (state == converting)
        conv.abort();
    else if (state == playing)
        player->stop();
    else
        return;
    readiness();
    updctl();
}

void Cmidcnv::play() {
    Capp& app = theapp();
    if (state != ready || !app.wave) return;
    bar->setValue(0);
    if (!player->start(app.wave->name(), "the Midi/Kar file")) return;
    state = playing;
    setAcceptDrops(false);
    updctl();
}

void Cmidcnv::stopplay() {
    if (state != playing) return;
    player->stop();
    readiness();
}

void Cmidcnv::defaults() {
    converterdefaults(theapp().settings);
    settoctl();
}

void Cmidcnv::done(int r) {
    // Closing while converting becomes an abort with closereq set; oncompleted then closes the
    // dialog.
    if (conv.running()) {
        closereq = true;
        conv.abort();
        return;
    }
    stopplay();
    Cworkdlg::done(r);
}

namespace {
// Runs during static initialisation, which enables the MIDI converter command in the main window.
const bool reg = regtool(tool::midic, [] { return std::make_unique<Cmidcnv>(); });
}
