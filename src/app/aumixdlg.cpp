/*
 * Holds the Audio Mixer window and its offset fields, both drawn over the one Cmixer that
 * audiomixer keeps for the whole process, so slot files, offsets, gains and check boxes are still
 * there when the window is opened again. Most controls write straight into the mixer. Two paths
 * bring its state back: a 20 ms timer drives mixstep while a mix is written, and the mixer's
 * changed callback refreshes progress and enabling. Offsets are typed as text and reach the mixer
 * only on commit. Closing hands a written output file to the application as its current WAVE file.
 */
#include "app/aumixdlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/qtnotify.h"
#include "app/setdlg.h"
#include "audio/wavfil.h"

// The function-local static is built on the first call, with the application's settings, and lasts
// until the process ends; every window shares this one object.
Cmixer& audiomixer() {
    static Cmixer m(theapp().settings);
    return m;
}

// Offset field

Coffbox::Coffbox(Cmixer& m, int s, QWidget* parent) : QAbstractSpinBox(parent), mix(m), slot(s) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(true);
    setAccessibleName(s == 0 ? "Separator" : "Offset (s)");
    connect(this, &QAbstractSpinBox::editingFinished, this, [this] { commit(); });
    showval();
}

// Marking the text unmodified lets a later commit with nothing typed skip the parse, so the shown
// text is never parsed back over the stored offset.
void Coffbox::showval() {
    lineEdit()->setText(qs(showoffset(mix.slot[slot].offset)));
    lineEdit()->setModified(false);
}

void Coffbox::commit() {
    // Only text the user changed is parsed and stored; the field is then redrawn from the mixer's
    // stored value, not from what was typed.
    if (lineEdit()->isModified()) mix.setoffset(slot, parseoffset(ss(lineEdit()->text())));
    showval();
}

void Coffbox::stepBy(int steps) {
    // Committing first makes a typed but not yet committed value the base of the step.
    commit();
    double v = mix.slot[slot].offset;
    // spinoffset is applied once per step in the step's direction, so steps = -3 makes three
    // downward calls; the last argument tells it whether this is slot 0, whose field is the
    // separator.
    for (int i = 0; i < std::abs(steps); ++i) v = spinoffset(v, steps > 0, slot == 0);
    mix.setoffset(slot, v);
    showval();
}

// Enter takes the typed offset; it must not reach the window's default button and close it.
void Coffbox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        commit();
        e->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(e);
}

// Leaving the field commits it, so a value typed before tabbing away still reaches the mixer.
void Coffbox::focusOutEvent(QFocusEvent* e) {
    commit();
    QAbstractSpinBox::focusOutEvent(e);
}

// The window

namespace {

// With auto-default off, a focused button never becomes the default, so Enter goes to the window's
// one default button (Close) or is taken by an offset field.
QPushButton* button(const char* text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    return b;
}

// Index 0 is the output slot; the inputs follow in order.
const char* const slotnames[nslots] = {"Output", "Input 1", "Input 2", "Input 3", "Input 4"};

}  // namespace

Caumixdlg::Caumixdlg(QWidget* parent) : Ctooldlg(parent), mix(audiomixer()), note(std::make_unique<Cqtnotify>(this)) {
    setWindowTitle("Canzio - Audio Mixer");
    auto* columns = new QHBoxLayout;
    // One column per slot; each lambda captures i by value, so every control addresses its own
    // slot.
    for (int i = 0; i < nslots; ++i) {
        auto* g = new QGroupBox(slotnames[i]);
        auto* grid = new QGridLayout(g);
        fileedit[i] = new QLineEdit;
        fileedit[i]->setReadOnly(true);
        fileedit[i]->setMinimumWidth(120);
        fileedit[i]->setAccessibleName(QString(slotnames[i]) + " file");
        browsebtn[i] = button("&Browse");
        clearbtn[i] = button("&Clear");
        offset[i] = new Coffbox(mix, i);
        volume[i] = new QSlider(Qt::Vertical);
        // A page step of 1 makes Page Up and Page Down move the gain by one unit, like the arrows.
        volume[i]->setRange(0, mixvolmax);
        volume[i]->setPageStep(1);
        volume[i]->setTickPosition(QSlider::TicksBothSides);
        volume[i]->setTickInterval(5);
        volume[i]->setMinimumHeight(110);
        volume[i]->setAccessibleName("Volume");
        pan[i] = new QSlider(Qt::Horizontal);
        pan[i]->setRange(0, mixpanmax);
        pan[i]->setPageStep(1);
        pan[i]->setTickPosition(QSlider::TicksBelow);
        pan[i]->setTickInterval(5);
        pan[i]->setAccessibleName("Pan");
        grid->addWidget(fileedit[i], 0, 0, 1, 2);
        grid->addWidget(browsebtn[i], 1, 0);
        grid->addWidget(clearbtn[i], 1, 1);
        grid->addWidget(new QLabel(i == 0 ? "Separator" : "Offset (s)"), 2, 0);
        grid->addWidget(offset[i], 2, 1);
        auto* vol = new QHBoxLayout;
        vol->addStretch(1);
        vol->addWidget(new QLabel("Volume"));
        vol->addWidget(volume[i]);
        vol->addStretch(1);
        grid->addLayout(vol, 3, 0, 1, 2);
        auto* panrow = new QHBoxLayout;
        panrow->addWidget(new QLabel("L"));
        panrow->addWidget(pan[i], 1);
        panrow->addWidget(new QLabel("R"));
        grid->addLayout(panrow, 4, 0, 1, 2);
        columns->addWidget(g);

        connect(browsebtn[i], &QPushButton::clicked, this, [this, i] { browse(i); });
        connect(clearbtn[i], &QPushButton::clicked, this, [this, i] { clearslot(i); });
        // Read at once: a preview plays the next second with the new gains.
        connect(volume[i], &QSlider::valueChanged, this, [this, i](int v) { mix.setvolume(i, v); });
        connect(pan[i], &QSlider::valueChanged, this, [this, i](int v) { mix.setpan(i, v); });
    }

    fxbox = new QCheckBox("&Apply effects");
    trimbox = new QCheckBox("&Trim silence");
    trimbox->setToolTip("Leaves out the quiet frames at the end of the mix; the start is kept, so the mix stays in "
                        "time with the song's lyrics");
    normbox = new QCheckBox("&Normalize output file");
    // Every toggle copies all three boxes into the mixer, so the mixer's flags always match the
    // boxes.
    for (QCheckBox* c : {fxbox, trimbox, normbox}) connect(c, &QCheckBox::toggled, this, [this] { readchecks(); });
    previewbtn = button("&Preview");
    mixbtn = button("&Mix");
    stopbtn = button("&Stop");
    playbtn = button("&Play");
    effectsbtn = button("&Effects");
    resetbtn = button("&Reset");
    helpbtn = button("&Help");
    closebtn = button("&Close");
    // Close is the only default button, since every other button is made with auto-default off.
    closebtn->setDefault(true);
    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    timetext = new QLabel("00:00 / 00:00");

    connect(previewbtn, &QPushButton::clicked, this, [this] { preview(); });
    connect(mixbtn, &QPushButton::clicked, this, [this] { startmix(); });
    connect(stopbtn, &QPushButton::clicked, this, [this] { stop(); });
    connect(playbtn, &QPushButton::clicked, this, [this] { play(); });
    connect(effectsbtn, &QPushButton::clicked, this, [this] {
        Ceffdlg dlg(theapp().settings, this);
        dlg.exec();
    });
    connect(resetbtn, &QPushButton::clicked, this, [this] { reset(); });
    connect(helpbtn, &QPushButton::clicked, this, [] { showhelp("Hlpaumix.htm"); });
    connect(closebtn, &QPushButton::clicked, this, [this] { closeandhand(); });

    auto* checks = new QHBoxLayout;
    checks->addWidget(fxbox);
    checks->addWidget(trimbox);
    checks->addWidget(new QLabel("(at the end)"));
    checks->addWidget(normbox);
    checks->addStretch(1);
    checks->addWidget(effectsbtn);
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {previewbtn, mixbtn, stopbtn, playbtn}) actions->addWidget(b);
    actions->addStretch(1);
    for (QPushButton* b : {resetbtn, helpbtn, closebtn}) actions->addWidget(b);
    auto* bar = new QHBoxLayout;
    bar->addWidget(progress, 1);
    bar->addWidget(timetext);

    auto* box = new QVBoxLayout(this);
    box->addLayout(columns);
    box->addLayout(checks);
    box->addLayout(bar);
    box->addLayout(actions);

    timer = new QTimer(this);
    timer->setInterval(20);
    // The mix is written on the window thread in steps: each tick runs one mixstep and shows
    // progress, and when mixstep reports nothing left the timer stops and the controls are enabled
    // for the new state.
    connect(timer, &QTimer::timeout, this, [this] {
        bool more = mix.mixstep();
        showprogress();
        if (!more) {
            timer->stop();
            updctl();
        }
    });
    // The callback captures this, so the destructor clears it before the window goes.
    mix.changed = [this] {
        showprogress();
        updctl();
    };
    // The first time round, the current WAVE file is the first input and the output is named after it.
    if (mix.slot[1].path.empty() && curwave()) {
        const std::string& wave = theapp().wavepath;
        mix.setfile(1, wave);
        if (mix.slot[0].path.empty()) mix.setfile(0, proposeout(wave, "wav", "-mix"));
    }
    fill();
    updctl();
}

Caumixdlg::~Caumixdlg() {
    // Stopping first means no preview, playback or mix is still running on this window's behalf
    // when the callback is cleared.
    mix.stop();
    mix.changed = nullptr;
}

void Caumixdlg::fill() {
    for (int i = 0; i < nslots; ++i) {
        const Cmixslot& s = mix.slot[i];
        fileedit[i]->setText(qs(s.path));
        fileedit[i]->setCursorPosition(int(fileedit[i]->text().size()));  // the file name, not the folders
        offset[i]->showval();
        // The sliders hand their value back to the mixer, which keeps it.
        int v = s.volume, p = s.pan;
        volume[i]->setValue(v);
        pan[i]->setValue(p);
    }
    // The three flags are copied into locals first because setChecked fires toggled, and
    // readchecks then writes all three boxes back into the mixer.
    const bool fx = mix.effects, trim = mix.trim, norm = mix.normflag;
    fxbox->setChecked(fx);
    trimbox->setChecked(trim);
    normbox->setChecked(norm);
}

void Caumixdlg::readchecks() {
    mix.effects = fxbox->isChecked();
    mix.trim = trimbox->isChecked();
    mix.normflag = normbox->isChecked();
}

void Caumixdlg::updctl() {
    const auto st = mix.state;
    // Idle is none or ready. Gains stay live while previewing because a preview reads them at
    // once. Preview, Mix and the check boxes need ready, Play also needs the output file on disk,
    // and Stop is enabled in every state that is not idle.
    const bool idle = st == Cmixer::none || st == Cmixer::ready;
    const bool ready = st == Cmixer::ready;
    for (int i = 0; i < nslots; ++i) {
        browsebtn[i]->setEnabled(idle);
        clearbtn[i]->setEnabled(idle);
        offset[i]->setEnabled(idle);
        volume[i]->setEnabled(idle || st == Cmixer::previewing);
        pan[i]->setEnabled(idle || st == Cmixer::previewing);
    }
    effectsbtn->setEnabled(idle);
    helpbtn->setEnabled(idle);
    resetbtn->setEnabled(idle);
    previewbtn->setEnabled(ready);
    mixbtn->setEnabled(ready);
    for (QCheckBox* c : {fxbox, trimbox, normbox}) c->setEnabled(ready);
    playbtn->setEnabled(ready && mix.outexists());
    stopbtn->setEnabled(!idle);
}

void Caumixdlg::showprogress() {
    progress->setValue(mix.percent());
    timetext->setText(qs(mix.timetext()));
}

void Caumixdlg::browse(int i) {
    Cfilereq req;
    // Slot 0 asks for a name to save to, the inputs for existing files; a cancelled dialog changes
    // nothing.
    req.kind = i == 0 ? Cfilereq::save : Cfilereq::open;
    req.title = i == 0 ? "Output WAVE file" : "Input WAVE file";
    req.dir = qs(theapp().settings.workdir);
    req.filter = "WAVE Files (*.wav);;All Files (*)";
    req.defext = "wav";
    QString p = askfile(this, req);
    if (p.isEmpty()) return;
    // The fields are refilled only when the mixer takes the file, but the enabling is updated
    // either way.
    if (mix.setfile(i, ss(p))) fill();
    updctl();
}

void Caumixdlg::clearslot(int i) {
    mix.clear(i);
    fill();
    updctl();
}

void Caumixdlg::preview() {
    // Typed offsets not yet committed are committed first, so the preview uses them.
    for (Coffbox* o : offset) o->commit();
    if (mix.startpreview(theapp().settings.waveout, note.get())) showprogress();
    updctl();
}

void Caumixdlg::startmix() {
    // Offsets and check boxes are synced first; the timer starts only when the mixer accepts the
    // start.
    for (Coffbox* o : offset) o->commit();
    readchecks();
    if (mix.startmix()) {
        showprogress();
        timer->start();
    }
    updctl();
}

void Caumixdlg::play() {
    if (mix.startplay(theapp().settings.waveout, note.get())) showprogress();
    updctl();
}

void Caumixdlg::stop() {
    // The timer stops before the mixer, so no mixstep runs after the stop.
    timer->stop();
    mix.stop();
    showprogress();
    updctl();
}

void Caumixdlg::reset() {
    mix.reset();
    progress->setValue(0);
    fill();
    updctl();
}

void Caumixdlg::closeandhand() {
    stop();
    // Only a written output is handed on; no source song is named, so the new current WAVE has an
    // unknown origin.
    if (mix.outexists()) {
        setcurwave(mix.slot[0].path);
        refreshmain();
    }
    accept();
}

void Caumixdlg::reject() {
    // Escape and the window's close button go through here, so they also stop any running work.
    stop();
    Ctooldlg::reject();
}

namespace {
// The registration runs during static initialization and gives the tool registry a factory for new
// windows.
const bool reg = regtool(tool::aumix, [] { return std::make_unique<Caumixdlg>(); });
}
