/*
 * Makes videos from the current files: from a karaoke song and a WAVE file it writes a Video CD
 * AVI, an HD MP4 or an MP3+G zip, and from a current MP3+G it writes only an MP4 of its graphics.
 * The window keeps a state of notready, ready or running, which readiness and the job's start and
 * end set; updctl derives all enabling from it. Start builds one of four job objects, starts it on
 * the window thread, then runs it on a worker thread. Progress and the end come back through lis,
 * and onfinished joins the worker, reports errors and drops every job. A close during a job only
 * records a stop code.
 */
#include "app/avimak.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "song/song.h"
#include "video/lyrpag.h"

namespace {
const char* const helppage = "Hlpavi.htm";
// The bar runs from 0 to 10000, so the fraction done is shown in hundredths of a percent.
constexpr int barmax = 10000;
}  // namespace

Coffsetbox::Coffsetbox(QWidget* parent) : QAbstractSpinBox(parent) {
    setAlignment(Qt::AlignRight);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // An edit that does not parse reverts to the previous text, and the text is capped at 29
    // characters.
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    lineEdit()->setMaxLength(29);
}

void Coffsetbox::stepBy(int steps) {
    // The arrows only forward their step count; without a stepped handler they do nothing.
    if (stepped) stepped(steps);
}

Cavimak::Cavimak(QWidget* parent)
    : Cworkdlg(parent),
      lis(this, [this](const Cworkstep& s) { onprogress(s); }, [this](const Cworkend& e) { onfinished(e); }) {
    setWindowTitle("Canzio - AVI maker");

    QGroupBox* inputs = filebox(this, "Input files",
                                {{"Kar:", &songedit, &songbrowse, "&Browse"},
                                 {"Wave:", &waveedit, &wavebrowse, "Bro&wse"}});
    QGroupBox* avibox = filebox(this, "AVI file", {{nullptr, &aviedit, &avibrowse, "Br&owse"}});

    auto* stdbox = new QGroupBox("Video standard", this);
    palbtn = new QRadioButton("&Pal", stdbox);
    ntscbtn = new QRadioButton("&NTSC", stdbox);
    auto* srow = new QHBoxLayout(stdbox);
    srow->addWidget(palbtn);
    srow->addWidget(ntscbtn);
    srow->addStretch(1);

    auto* offbox = new QGroupBox("Offset", this);
    offset = new Coffsetbox(offbox);
    // The width fits the widest offset text, "-00:00.00", plus 40 pixels for the arrows.
    offset->setMinimumWidth(offset->fontMetrics().horizontalAdvance("-00:00.00") + 40);
    auto* orow = new QHBoxLayout(offbox);
    orow->addWidget(offset);
    orow->addWidget(new QLabel("Seconds", offbox));
    orow->addStretch(1);

    auto* fmtbox = new QGroupBox("Format", this);
    avibtn = new QRadioButton("Video CD A&VI", fmtbox);
    mp4btn = new QRadioButton("HD MP&4", fmtbox);
    fullhd = new QCheckBox("&1080p", fmtbox);
    fullhd->setToolTip("1920 x 1080 instead of 1280 x 720; the frame rate follows the video standard");
    auto* frow = new QHBoxLayout(fmtbox);
    frow->addWidget(avibtn);
    frow->addWidget(mp4btn);
    mp3gbtn = new QRadioButton("MP3+G (CD+G)", fmtbox);
    mp3gbtn->setToolTip("The MP3 and the CD+G graphics in a .zip beside the AVI file, for karaoke hosts");
    frow->addWidget(mp3gbtn);
    frow->addWidget(fullhd);
    frow->addStretch(1);

    auto* opts = new QHBoxLayout;
    opts->addWidget(stdbox, 1);
    opts->addWidget(offbox, 1);

    startbtn = button("&Start", this);
    stopbtn = button("Sto&p", this);
    playbtn = button("P&lay", this);

    auto* box = new QVBoxLayout(this);
    box->addWidget(inputs);
    box->addWidget(avibox);
    box->addLayout(opts);
    box->addWidget(fmtbox);
    addbottom(box, barmax, {startbtn, stopbtn, playbtn}, "&Close", helppage);

    connect(songbrowse, &QPushButton::clicked, this, [this] { browsesong(); });
    connect(wavebrowse, &QPushButton::clicked, this, [this] { browsewave(); });
    connect(avibrowse, &QPushButton::clicked, this, [this] { browseavi(); });
    connect(palbtn, &QRadioButton::clicked, this, [this] { setpal(true); });
    connect(ntscbtn, &QRadioButton::clicked, this, [this] { setpal(false); });
    connect(avibtn, &QRadioButton::clicked, this, [this] { sethd(false); });
    connect(mp4btn, &QRadioButton::clicked, this, [this] { sethd(true); });
    connect(mp3gbtn, &QRadioButton::clicked, this, [this] { setmp3g(true); });
    connect(startbtn, &QPushButton::clicked, this, [this] { startjob(); });
    connect(stopbtn, &QPushButton::clicked, this, [this] { stopjob(); });
    connect(playbtn, &QPushButton::clicked, this, [this] { play(); });
    connect(offset, &QAbstractSpinBox::editingFinished, this, [this] { showoffset(offsettext()); });
    // Each arrow step adds 10000 to the parsed offset (a negative step subtracts it), and
    // showoffset limits the result and shows it.
    offset->stepped = [this](int steps) { showoffset(offsettext() + steps * 10000.0); };

    Capp& app = theapp();
    waveedit->setText(curwave() ? qs(app.wavename) : QString());
    // Without a WAVE file on disk the duration is 0, which limitoffset receives as the limit.
    dur = curwave() ? curwave()->getdur() : 0;
    // Without an AVI file yet, the song's (or the WAVE file's) name in the working folder.
    if (app.avipath.empty() && (app.song || curwave())) {
        // The name comes from the song's path when there is a song or an MP3+G, otherwise from the
        // WAVE file's path: Song.kar gives Song.avi in the working folder. The main window is
        // refreshed because the current AVI changed.
        setcuravi(proposeout(app.song || curmp3g() ? app.songpath : app.wavepath, "avi"));
        refreshmain();
    }
    showoffset(0);
    // Only a .kar song gives a timeline and fills the song field; another loaded song leaves both
    // empty, and readiness then refuses it.
    if (app.song && extof(app.songname) == "kar") {
        timeline = bldlist(*app.song);
        songedit->setText(qs(app.songname));
    }
    if (frommp3g()) songedit->setText(qs(app.songname));
    readiness();
    // An MP3+G source forces the MP4 format. The standard starts as NTSC, and each call re-enables
    // the controls.
    sethd(frommp3g());
    setpal(false);
    setAcceptDrops(true);
}

// A job still running when the window goes (it was destroyed from outside) is stopped and finished.
Cavimak::~Cavimak() {
    if (worker.joinable()) {
        // The three video jobs are asked to stop through a stop code, the MP3+G job through
        // stop(); the join then waits for the worker to return.
        if (job) job->stopcode = stopbutton;
        if (hdjob) hdjob->stopcode = stopbutton;
        if (cjob) cjob->stopcode = stopbutton;
        if (gjob) gjob->stop();
        worker.join();
    }
    job.reset();
    hdjob.reset();
    cjob.reset();
    gjob.reset();
}

bool Cavimak::frommp3g() const { return curmp3g() != nullptr; }

void Cavimak::readiness() {
    Capp& app = theapp();
    // Ready needs an AVI name and either a .kar song with a WAVE file on disk or a current MP3+G.
    // This overwrites running, so it is called only when no job runs.
    const bool ok = ((app.song && extof(app.songname) == "kar" && curwave()) || frommp3g()) && !app.avipath.empty();
    state = ok ? ready : notready;
}

void Cavimak::updctl() {
    const bool run = state == running;
    const bool on = state == ready;
    startbtn->setEnabled(on);
    stopbtn->setEnabled(run);
    // Play needs the output of the chosen format on disk, which outpath names.
    playbtn->setEnabled(on && plat::fileexists(outpath()));
    for (QWidget* w : std::initializer_list<QWidget*>{songbrowse, wavebrowse, avibrowse, helpbtn})
        w->setEnabled(!run);
    for (QWidget* w : std::initializer_list<QWidget*>{palbtn, ntscbtn, offset, avibtn, mp4btn, mp3gbtn}) w->setEnabled(on);
    // Pictures and sound as they are: no offset, and no format but the MP4.
    if (frommp3g())
        for (QWidget* w : std::initializer_list<QWidget*>{offset, avibtn, mp3gbtn}) w->setEnabled(false);
    // The 1080p choice applies only to the MP4 format.
    fullhd->setEnabled(on && hd);
    if (run)
        stopbtn->setFocus();
    else if (on)
        startbtn->setFocus();
    else
        avibrowse->setFocus();
}

double Cavimak::offsettext() const { return parseoffset(ss(offset->text())); }

void Cavimak::showoffset(double o) {
    // The offset is first limited against the WAVE duration and the job's total, then shown; the
    // time label is reset to 0 of total.
    o = limitoffset(o, dur, total);
    offset->settext(qs(fmtoffset(o)));
    timetext->setText(timepair(0, total));
}

void Cavimak::setpal(bool on) {
    pal = on;
    palbtn->setChecked(on);
    ntscbtn->setChecked(!on);
    updctl();
}

void Cavimak::sethd(bool on) {
    // An MP3+G source always writes an MP4; choosing either video format also clears the MP3+G
    // choice.
    if (frommp3g()) on = true;
    hd = on;
    mp3g = false;
    avibtn->setChecked(!on);
    mp4btn->setChecked(on);
    mp3gbtn->setChecked(false);
    showout();
    updctl();
}

void Cavimak::setmp3g(bool on) {
    if (frommp3g()) on = false;
    // sethd(false) first clears the HD and MP3+G choices and checks the AVI button; the MP3+G
    // choice is then set on top.
    sethd(false);
    mp3g = on;
    avibtn->setChecked(!on);
    mp3gbtn->setChecked(on);
    showout();
    updctl();
}

std::string Cavimak::mp3gpath() const {
    const std::string p = mp4path();
    // The last four characters of the MP4 path, ".mp4", become ".zip": /w/Song.avi gives
    // /w/Song.mp4, then /w/Song.zip.
    return p.substr(0, p.size() - 4) + ".zip";
}

const char* Cavimak::outext() const { return mp3g ? "zip" : hd ? "mp4" : "avi"; }

std::string Cavimak::outpath() const {
    const std::string& avi = theapp().avipath;
    // The AVI format, or an empty name, uses the stored AVI path as it is.
    if (avi.empty() || (!hd && !mp3g)) return avi;
    return mp3g ? mp3gpath() : mp4path();
}

void Cavimak::showout() { aviedit->setText(qs(plat::basename(outpath()))); }

void Cavimak::startmp3g() {
    Capp& app = theapp();
    // An output that would overwrite the WAVE input is refused, and no job starts.
    if (plat::outisinput(mp3gpath(), {app.wavepath})) return;
    gjob = std::make_unique<Cmp3gjob>(*app.song, app.wavepath, mp3gpath(), true, Ccdgopts{}, app.progdir);
    gstop = stopnone;
    // The MP3+G job reports no total of its own here, so the WAVE file's duration serves as the
    // total.
    total = dur;
    state = running;
    setAcceptDrops(false);
    updctl();
    worker = std::thread([this] { gok = gjob->run(lis.work()); });
}

void Cavimak::startcdg() {
    Capp& app = theapp();
    Ccdgmp4opts o;
    o.height = fullhd->isChecked() ? 1080 : 720;
    // PAL gives 25/1 frames per second; NTSC keeps the rate that the options hold by default.
    if (pal) o.fpsnum = 25, o.fpsden = 1;
    // The shared pointer keeps the MP3+G alive for the job even if the current song changes while
    // it runs.
    cjobsong = app.mp3g;
    if (plat::outisinput(mp4path(), {cjobsong->path, cjobsong->audio})) return;
    cjob = std::make_unique<Ccdgmp4>(*cjobsong, mp4path(), o);
    if (!cjob->start()) {
        const std::string why = cjob->error();
        cjob.reset();
        warnbox("The HD video could not be started\n" + why, "Open error");
        return;
    }
    // A job that reports no total of its own falls back to the WAVE duration.
    total = cjob->total() > 0 ? cjob->total() : dur;
    state = running;
    setAcceptDrops(false);
    updctl();
    worker = std::thread([this] { cok = cjob->run(lis.work()); });
}

std::string Cavimak::mp4path() const {
    std::string p = theapp().avipath;
    const size_t slash = p.rfind('/'), dot = p.rfind('.');
    // The extension is stripped only when the last dot comes after the last slash: /a.b/song gives
    // /a.b/song.mp4, and /w/Song.avi gives /w/Song.mp4.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
    return p + ".mp4";
}

void Cavimak::loadsong(const std::string& path) {
    // The timeline is cleared first, so a failed load leaves none behind.
    timeline = Cevlist();
    if (setcursong(path)) {
        timeline = bldlist(*theapp().song);
        songedit->setText(qs(theapp().songname));
        return;
    }
    warnbox("The KAR file selected could not be loaded\nIt either does not exist, or it is corrupt\n"
            "or it has an unknown format\nPlease select another KAR file and try again",
            "Couldn't load KAR file");
    // setcursong keeps the path and name of a song it could not read; they are cleared here so no
    // name of an unloaded song is left.
    theapp().songpath.clear();
    theapp().songname.clear();
    songedit->clear();
}

void Cavimak::setwave(const std::string& path) {
    setcurwave(path);
    waveedit->setText(qs(theapp().wavename));
    // The duration is read from the new current WAVE, which setcurwave installed.
    dur = theapp().wave->getdur();
}

void Cavimak::setavi(const std::string& path) {
    setcuravi(path);
    showout();
}

void Cavimak::afterfile(bool wavechanged) {
    refreshmain();
    readiness();
    bar->setValue(0);
    // A new WAVE file resets the offset to 0; any other change re-limits the typed offset against
    // the new limits.
    showoffset(wavechanged ? 0 : offsettext());
    updctl();
}

void Cavimak::browsesong() {
    Cfilereq req = filereq(Cfilereq::open, "Karaoke Files (*.kar);;All Files (*)");
    std::string path = askfor(this, req, {"kar"}, "a Kar");
    if (path.empty()) return;
    loadsong(path);
    afterfile(false);
}

void Cavimak::browsewave() {
    Cfilereq req = filereq(Cfilereq::open, "WAVE Files (*.wav);;All Files (*)");
    std::string path = askfor(this, req, {"wav"}, "a WAVE");
    if (path.empty()) return;
    setwave(path);
    afterfile(true);
}

void Cavimak::browseavi() {
    const std::string ext = outext();
    const std::string filter = ext == "mp4"   ? "MP4 Files (*.mp4);;All Files (*)"
                               : ext == "zip" ? "MP3+G Files (*.zip);;All Files (*)"
                                              : "AVI Files (*.avi);;All Files (*)";
    Cfilereq req = filereq(Cfilereq::save, filter.c_str(), qs(theapp().settings.workdir), ext.c_str());
    std::string path = askfor(this, req, {ext.c_str()}, ext == "mp4" ? "an MP4" : ext == "zip" ? "an MP3+G" : "an AVI");
    if (path.empty()) return;
    // The current AVI keeps the name; each format writes it with its own extension.
    if (ext != "avi") path = path.substr(0, path.size() - ext.size()) + "avi";
    setavi(path);
    afterfile(false);
}

void Cavimak::dropfiles(const QStringList& paths) {
    // Drops are ignored while a job runs. Only the first dropped file counts, and an extension
    // other than wav, kar or avi is ignored without a message.
    if (state == running) return;
    std::string path = firstdrop(paths);
    std::string ext = extof(path);
    if (ext == "wav")
        setwave(path);
    else if (ext == "kar")
        loadsong(path);
    else if (ext == "avi")
        setavi(path);
    else
        return;
    afterfile(ext == "wav");
}

void Cavimak::startjob() {
    Capp& app = theapp();
    // A second start is refused while a worker thread is still joinable.
    if (state != ready || worker.joinable()) return;
    // The source decides first: a current MP3+G always writes its graphics, otherwise the chosen
    // format picks among MP3+G, MP4 and AVI.
    if (frommp3g()) {
        startcdg();
        return;
    }
    if (mp3g) {
        startmp3g();
        return;
    }
    if (hd) {
        Cmp4opts o;
        o.height = fullhd->isChecked() ? 1080 : 720;
        if (pal) o.fpsnum = 25, o.fpsden = 1;
        hdjob = std::make_unique<Cmp4job>(timeline, app.song->division, *app.wave, mp4path(), o, offsettext());
        // A refused start drops the job. An output that is also an input has already shown its own
        // box, so only other refusals get one.
        if (avires r = hdjob->start(); r != avires::ok) {
            std::string why = hdjob->error();
            hdjob.reset();
            if (r != avires::sameinout) warnbox("The HD video could not be started\n" + why, "Open error");
            return;
        }
        total = hdjob->total();
        state = running;
        setAcceptDrops(false);
        updctl();
        // The job is started on the window thread and runs on the worker; its result is read in
        // onfinished after the join.
        worker = std::thread([this] { hdok = hdjob->run(lis.work()); });
        return;
    }
    job = std::make_unique<Cavijob>(timeline, app.song->division, *app.wave, app.avipath, pal, offsettext());
    job->setsongpath(app.songpath);
    avires r = job->start();
    if (r != avires::ok) {
        job.reset();
        // The refusal of an output that is an input has shown its own box.
        if (r != avires::sameinout) {
            Cavimsg m = avimessage(r);
            warnbox(m.text, m.title);
        }
        return;
    }
    total = job->total();
    state = running;
    setAcceptDrops(false);
    updctl();
    // The AVI job's result is not kept; onfinished reads its success from the writer's state.
    worker = std::thread([this] { job->run(lis.work()); });
}

void Cavimak::onprogress(const Cworkstep& s) {
    if (state != running) return;
    // With a total the bar is pos * barmax / total, so pos 30 of 120 gives 2500. Without one, the
    // MP3+G job's percent is scaled (40 gives 4000), and any other job shows a full bar.
    bar->setValue(s.total > 0 ? static_cast<int>(s.pos * barmax / s.total) : gjob ? s.pct * barmax / 100 : barmax);
    timetext->setText(qs(s.text));
}

// A job that could not write its file (a full disk) says so and leaves no file; it is never done.
void Cavimak::onfinished(const Cworkend& e) {
    // The worker is joined before any result is read. The stop code is read before the jobs are
    // dropped.
    if (worker.joinable()) worker.join();
    const int32_t code = stopcode();
    // The MP3+G job failed when it returned false and was not stopped on request; the MP4 jobs
    // failed when they returned false; the AVI job failed when its writer did.
    const bool failed = gjob ? !gok && !gjob->stopped() : hdjob ? !hdok : cjob ? !cok : job->writer().failed();
    const std::string why = !failed ? std::string()
                            : gjob  ? gjob->error()
                            : hdjob ? hdjob->error()
                            : cjob  ? cjob->error()
                                    : job->writer().errtext();
    // What the graphics could not place on time is said where the time was.
    const std::string report = gjob && gok && gjob->graphics() ? gjob->graphics()->summary() : std::string();
    job.reset();
    hdjob.reset();
    cjob.reset();
    cjobsong.reset();
    gjob.reset();
    state = ready;
    readiness();
    setAcceptDrops(true);
    updctl();
    if (!report.empty()) timetext->setText(qs(report));
    // A box appears for a failed write, or for an end that was neither ok nor aborted by a stop.
    if (failed || (!e.ok && !e.aborted)) {
        bar->setValue(0);
        warnbox(std::string(mp3g ? "There was an error while writing the MP3+G file\n" : hd ? "There was an error while writing the MP4 file\n" : "There was an error while writing the AVI file\n") + why +
                    "\nPlease check your hard-disk space and try again",
                "Write error");
    }
    // A close asked for during the job is carried out now: a close by the system or by Escape
    // rejects the window, and the Close button accepts it.
    if (code == stopsysclose || code == stopescape)
        Cworkdlg::done(QDialog::Rejected);
    else if (code == stopclose)
        Cworkdlg::done(QDialog::Accepted);
}

void Cavimak::stopjob() {
    // Stop only asks the job to stop; the job ends later, and onfinished restores the controls.
    if (state == running) {
        if (job) job->stopcode = stopbutton;
        if (hdjob) hdjob->stopcode = stopbutton;
        if (cjob) cjob->stopcode = stopbutton;
        if (gjob) {
            gstop = stopbutton;
            gjob->stop();
        }
    }
}

void Cavimak::play() {
    bar->setValue(0);
    showoffset(offsettext());
    // The output of the chosen format is opened with the desktop's default program.
    plat::shellopen(outpath(), theapp().settings.workdir);
}

void Cavimak::done(int r) {
    if (state == running) {
        // While a job runs, the close reason becomes the stop code and the window stays open;
        // onfinished closes it once the worker has ended, so the thread never outlives the job
        // objects.
        const int32_t code = sysclose ? stopsysclose : r == QDialog::Accepted ? stopclose : stopescape;
        if (job) job->stopcode = code;
        if (hdjob) hdjob->stopcode = code;
        if (cjob) cjob->stopcode = code;
        if (gjob) {
            gstop = code;
            gjob->stop();
        }
        return;
    }
    Cworkdlg::done(r);
}

namespace {
// The registration runs during static initialization and gives the tool registry a factory for new
// windows.
const bool reg = regtool(tool::avi, [] { return std::make_unique<Cavimak>(); });
}
