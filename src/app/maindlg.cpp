/*
 * Builds the main window: one QAction per row of the command table, placed in the menus and the
 * toolbar, with labels for the current song, WAVE and AVI and a status line that follows whatever
 * is pointed at. Opening a file is chosen by its extension; a song with its own audio is read on a
 * worker thread, which reports through queued calls tagged with a generation number, so results
 * from an opening that was given up are dropped. Tools register a maker in a static table, which
 * enables their command, and runtool minimises this window while the tool runs its own event loop.
 * The current files, curgen and curtool live in theapp(), shared with the tools.
 */
#include "app/maindlg.h"

#include "song/song.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/batchdlg.h"
#include "app/elidelabel.h"
#include "app/icons.h"
#include "app/lyrexdlg.h"
#include "app/lyreditdlg.h"
#include "app/propdlg.h"
#include "app/qtnotify.h"
#include "app/setdlg.h"
#include "app/tooldlg.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "work/guide.h"
#include "work/worklis.h"

namespace {

// none is what a file label shows when it has no file, and ready is the idle status text.
const char* const none = "(None)";
const char* const ready = "Ready";

// One row per Cmaindlg::cmd; cmds is indexed by the enum's value, so its rows must stay in the
// enum's order.
struct Ccmdinfo {
    const char* text;
    const char* keys;
    const char* str;   // status line text, then after "\n" the tool tip
    int img;           // toolbar image, -1 when the command has no button
    bool enabled;
    const char* help;  // help page of a help command
};

// The production tools' commands are enabled when their dialogs register (tooldlg.h).
const Ccmdinfo cmds[Cmaindlg::ncmd] = {
    {"&Open", "Ctrl+O", "Load a MIDI, Karaoke or WAVE file\nLoad file", imgopen, true, nullptr},
    {"&Properties", nullptr, "See the properties of a MIDI, Karaoke or WAVE file", -1, true, nullptr},
    {"&Clear", nullptr, "Clear MIDI/Kar and Wave files\nClear files", -1, true, nullptr},
    {"E&xit", nullptr, "Exit the aplication", -1, true, nullptr},
    {"&MIDI converter", "Ctrl+M", "Convert a MIDI or Karaoke file to WAVE\nMIDI Convert", imgmidic, false, nullptr},
    {"&Player", "Ctrl+P", "Play back a MIDI/Kar or WAVE file\nPlay back", imgplayer, false, nullptr},
    {"&Recorder", "Ctrl+R", "Record a WAVE file from sound inputs\nRecord", imgrecord, false, nullptr},
    {"&Audio Mixer", "Ctrl+A", "Mix two or more WAVE files into one\nAudio Mixer", imgaumix, false, nullptr},
    {"A&VI Maker", "Ctrl+V", "Make an AVI file from KAR and WAVE files\nMake AVI", imgavi, false, nullptr},
    {"MP3 &converter", "Ctrl+C", "Convert MP3 files to WAVE and vice-versa\nMP3 converter", imgmp3, false, nullptr},
    {"MPE&G converter", "Ctrl+G", "Make an MPEG file from an AVI file\nMake MPEG", imgmpeg, false, nullptr},
    {"&Options", nullptr, "View and edit general purpose parameters\nOptions", imgoptions, true, nullptr},
    {"&Effects", nullptr, "View and edit audio effects parameters\nAudio Effects", imgeffects, true, nullptr},
    {"&MIDI mixer", nullptr, "View and set MIDI channel parameters\nMidi Mixer", imgmidimix, true, nullptr},
    {"&Main", "F1", "Show the Canzio main help page\nMain help page", imghelp, true, "Hlpmain.htm"},
    {"&Tutorial", nullptr, "Show the Canzio tutorial\nCanzio tutorial", -1, true, "Tutorial.htm"},
    {"MI&DI converter", nullptr, "Shows the MIDI converter help page\nMIDI converter", -1, true, "Hlpmidic.htm"},
    {"&Player", nullptr, "Shows the file player help page\nFile player", -1, true, "Hlplayer.htm"},
    {"&Recorder", nullptr, "Shows the recorder help page\nRecorder", -1, true, "Hlprecor.htm"},
    {"A&udio mixer", nullptr, "Shows the audio mixer help page\nAudio mixer", -1, true, "Hlpaumix.htm"},
    {"A&VI Maker", nullptr, "Shows the AVI maker help page\nAVI maker", -1, true, "Hlpavi.htm"},
    {"MP3 &converter", nullptr, "Shows the MP3 converter help page\nMP3 converter", -1, true, "Hlpmp3cv.htm"},
    {"MPE&G converter", nullptr, "Shows the MPEG converter help page\nMPEG converter", -1, true, "Hlpmpeg.htm"},
    {"&About", nullptr, "Shows the Canzio About box\nAbout box", -1, true, nullptr},
};

// Status text is the part before the first newline, e.g. "Load a MIDI, Karaoke or WAVE file" from
// the Open row; with no newline the whole string is returned, so before and after give the same
// text.
QString before(const char* s) {
    QString t = QString::fromUtf8(s);
    int nl = t.indexOf('\n');
    return nl < 0 ? t : t.left(nl);
}

// Tool tip: the part after the first newline ("Load file" for Open), or the whole string when
// there is none.
QString after(const char* s) {
    QString t = QString::fromUtf8(s);
    int nl = t.indexOf('\n');
    return nl < 0 ? t : t.mid(nl + 1);
}

// The 280-pixel minimum width of these labels is what sets the window's width, since the
// constructor fixes the size to the layout's hint.
Celidelabel* sunken(QWidget* parent, const QString& text) {
    auto* l = new Celidelabel(text, parent);
    l->setMinimumWidth(280);
    return l;
}

// An empty name shows as "(None)" rather than a blank label.
void settext(Celidelabel* l, const std::string& name) { l->settext(name.empty() ? QString(none) : qs(name)); }

}  // namespace

// The actions must exist before the menus and the toolbar, which take them from acts by command
// number.
Cmaindlg::Cmaindlg(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Canzio - Karaoke Production Suite");
    setWindowIcon(appicon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    makeactions();
    makemenus();
    maketoolbar();

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const char* names[3] = {"MIDI/Kar file:", "WAVE file:", "AVI file:"};
    // Pointers to the label members, so the loop fills lblsong, lblwave and lblavi in the order of
    // names.
    Celidelabel** values[3] = {&lblsong, &lblwave, &lblavi};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(names[i], central), i, 0, Qt::AlignRight | Qt::AlignVCenter);
        *values[i] = sunken(central, none);
        grid->addWidget(*values[i], i, 1);
    }
    grid->setColumnStretch(1, 1);
    lblstatus = sunken(central, ready);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(10, 10, 10, 6);
    box->addLayout(grid);
    box->addSpacing(8);
    box->addWidget(lblstatus);
    setCentralWidget(central);

    // The destructor clears this only while it still points here.
    theapp().mainwnd = this;
    setAcceptDrops(true);
    // Fixed to the size the layout asks for, so the window cannot be resized.
    setFixedSize(sizeHint());
}

Cmaindlg::~Cmaindlg() {
    // The worker is stopped and joined first, so it no longer writes into the opening's result or
    // posts calls to this window while the files are released.
    cancelopen();
    Capp& a = theapp();
    if (a.mainwnd == this) a.mainwnd = nullptr;
    a.wave.reset();
    a.song.reset();
    a.mp3g.reset();
}

void Cmaindlg::makeactions() {
    for (int c = 0; c < ncmd; ++c) {
        const Ccmdinfo& ci = cmds[c];
        auto* a = new QAction(QString::fromUtf8(ci.text), this);
        // Keys come from the table as Latin-1 text, e.g. "Ctrl+O"; rows with no keys get no
        // shortcut.
        if (ci.keys) a->setShortcut(QKeySequence(QString::fromLatin1(ci.keys)));
        a->setStatusTip(before(ci.str));
        a->setToolTip(after(ci.str));
        if (ci.img >= 0) a->setIcon(toolicon(static_cast<toolimg>(ci.img)));
        a->setIconVisibleInMenu(false);
        a->setEnabled(ci.enabled);
        // The shortcut works only while this window is the active one, not while a tool dialog has
        // focus.
        a->setShortcutContext(Qt::WindowShortcut);
        acts[c] = a;
        if (ci.help) {
            const char* page = ci.help;
            // The page points at a string literal from the table, so capturing the pointer keeps
            // it valid for the action's life.
            connect(a, &QAction::triggered, this, [page] { showhelp(page); });
        }
    }
    // Tool t drives acts[cmdmidic + t], so the tool enum must list tools in the same order as
    // cmdmidic through cmdmpeg. Only a tool with a registered maker is enabled; the others keep
    // the table's disabled state.
    for (int t = 0; t < static_cast<int>(tool::count); ++t) {
        const toolmaker& make = toolmakerfor(static_cast<tool>(t));
        if (!make) continue;
        QAction* a = acts[cmdmidic + t];
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, make] {
            // The dialog lives only for the call: it is destroyed when dlg goes out of scope,
            // after runtool returns, and refresh then shows any files the tool changed.
            std::unique_ptr<Ctooldlg> dlg = make();
            if (dlg) runtool(dlg.get());
            refresh();
        });
    }
    Capp& app = theapp();
    connect(acts[cmdopen], &QAction::triggered, this, [this] { onopen(); });
    connect(acts[cmdclear], &QAction::triggered, this, [this] { clear(); });
    connect(acts[cmdexit], &QAction::triggered, this, [this] { close(); });
    connect(acts[cmdprops], &QAction::triggered, this, [this] {
        Cpropdlg dlg(this);
        dlg.exec();
    });
    connect(acts[cmdoptions], &QAction::triggered, this, [this, &app] {
        Coptdlg dlg(app.settings, app.progdir, this);
        dlg.exec();
    });
    connect(acts[cmdeffects], &QAction::triggered, this, [this, &app] {
        Ceffdlg dlg(app.settings, this);
        dlg.exec();
    });
    connect(acts[cmdmidimix], &QAction::triggered, this, [this, &app] {
        Cmixdlg dlg(chaninfo(), this);
        if (app.song) {
            // With a current song, the mixer is told its melody channel before fill, so fill can
            // use it.
            dlg.melody = guidechan(*app.song);
            dlg.fill();
        }
        dlg.exec();
    });
    connect(acts[cmdabout], &QAction::triggered, this, [this] { about(); });
}

void Cmaindlg::makemenus() {
    QMenuBar* bar = menuBar();
    // A negative command number in items adds a separator. When a menu closes, the status goes
    // back to Ready, since its items' status tips set it while pointed at.
    auto addmenu = [&](const char* title, std::initializer_list<int> items) {
        QMenu* m = bar->addMenu(QString::fromUtf8(title));
        for (int c : items) {
            if (c < 0)
                m->addSeparator();
            else
                m->addAction(acts[c]);
        }
        connect(m, &QMenu::aboutToHide, this, [this] { setstatus(ready); });
    };
    addmenu("&File", {cmdopen, cmdprops, cmdclear, cmdexit});
    addlyrexport(this, acts[cmdexit]);
    addmenu("&Tools", {cmdmidic, cmdplayer, cmdrecord, cmdaumix, cmdavi, cmdmp3, cmdmpeg});
    // The last menu on the bar is Tools, just added, so the batch and lyric-edit entries go into
    // Tools; these calls must stay right after that addmenu.
    addbatchmenu(bar->actions().back()->menu(), this);
    addlyreditmenu(bar->actions().back()->menu(), this);
    addmenu("&Settings", {cmdoptions, cmdeffects, cmdmidimix});
    addmenu("&Help", {cmdhelpmain, cmdtutorial, -1, cmdhelpmidic, cmdhelpplayer, cmdhelprecord, cmdhelpaumix,
                      cmdhelpavi, cmdhelpmp3, cmdhelpmpeg, -1, cmdabout});
}

void Cmaindlg::maketoolbar() {
    QToolBar* tb = addToolBar("Toolbar");
    tb->setObjectName("maintoolbar");
    tb->setMovable(false);
    tb->setFloatable(false);
    tb->setIconSize(QSize(16, 16));
    tb->setContextMenuPolicy(Qt::PreventContextMenu);
    // -1 marks a separator, as in the menus.
    const int order[] = {cmdopen, -1, cmdmidic, cmdplayer, cmdrecord, cmdaumix, cmdavi, cmdmp3, cmdmpeg, -1,
                         cmdoptions, cmdeffects, cmdmidimix, -1, cmdhelpmain};
    for (int c : order) {
        if (c < 0) {
            tb->addSeparator();
            continue;
        }
        tb->addAction(acts[c]);
        // Each button gets this window as an event filter, so eventFilter can show its status text
        // on hover.
        if (QWidget* w = tb->widgetForAction(acts[c])) w->installEventFilter(this);
    }
}

// The status line follows the menus and the toolbar: the item's text while it is pointed at,
// otherwise "Ready".
bool Cmaindlg::event(QEvent* e) {
    // A status tip event with an empty tip, as sent on leaving an item, brings back Ready.
    // Returning true keeps QMainWindow from handling the event itself.
    if (e->type() == QEvent::StatusTip) {
        QString tip = static_cast<QStatusTipEvent*>(e)->tip();
        setstatus(tip.isEmpty() ? QString(ready) : tip);
        return true;
    }
    return QMainWindow::event(e);
}

bool Cmaindlg::eventFilter(QObject* obj, QEvent* e) {
    // Only tool buttons are looked at; every event is still passed on to QMainWindow afterwards.
    if (auto* b = qobject_cast<QToolButton*>(obj)) {
        if (e->type() == QEvent::Enter && b->defaultAction())
            setstatus(b->defaultAction()->statusTip());
        else if (e->type() == QEvent::Leave)
            setstatus(ready);
    }
    return QMainWindow::eventFilter(obj, e);
}

void Cmaindlg::setstatus(const QString& s) {
    // The status label is made after the menus and the toolbar, so any text set before it exists
    // is dropped.
    if (lblstatus) lblstatus->settext(s);
}

QString Cmaindlg::songlabel() const { return lblsong->text(); }
QString Cmaindlg::wavelabel() const { return lblwave->text(); }
QString Cmaindlg::avilabel() const { return lblavi->text(); }
QString Cmaindlg::status() const { return lblstatus->text(); }

void Cmaindlg::onopen() {
    Capp& app = theapp();
    Cfilereq req;
    req.kind = Cfilereq::open;
    req.title = "Open";
    // With no current files the dialog starts in the work folder; otherwise in the song's folder,
    // or the WAVE's when there is no song. A path with no '/' leaves the folder unset.
    if (!app.song && !app.wave)
        req.dir = qs(app.settings.workdir);
    else {
        const std::string& last = app.song ? app.songpath : app.wavepath;
        size_t s = last.rfind('/');
        if (s != std::string::npos) req.dir = qs(last.substr(0, s));
    }
    req.filter =
        "MIDI, Kar, WAVE & AVI Files (*.mid *.midi *.kar *.wav *.avi);;"
        "Songs of Every Format (*.mid *.midi *.kar *.txt *.lrc *.ass *.ssa *.zip *.cdg);;MIDI Files (*.mid *.midi);;"
        "Karaoke Files (*.kar);;UltraStar, LRC & ASS Songs (*.txt *.lrc *.ass *.ssa);;WAVE Files (*.wav);;"
        "AVI Files (*.avi);;All Files (*)";
    QString path = askfile(this, req);
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) openpath(ss(path));
}

void Cmaindlg::openpath(const std::string& path) {
    // Any opening still running is given up first, whatever path names. MIDI and Kar extensions
    // are tested before openswithaudio, and that before .wav and .avi, so the first test that
    // matches decides.
    cancelopen();
    if (plat::hasext(path, ".mid") || plat::hasext(path, ".midi") || plat::hasext(path, ".kar"))
        loadsong(path);
    else if (openswithaudio(path))
        loadaudiosong(path);
    else if (plat::hasext(path, ".wav"))
        loadwave(path);
    else if (plat::hasext(path, ".avi"))
        setavi(path);
    else
        plat::msgbox("The program doesn't know how to process the file selected\n"
                     "Please choose another file and try again",
                     "Unknown file type", plat::mbicon::warning);
}

void Cmaindlg::dropfiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::string path = ss(paths.front());
    // Paths shorter than 6 characters or longer than maxpath are ignored without a message.
    if (path.size() < 6 || path.size() > maxpath) return;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return;
    // The extension is lowercased here, e.g. "SONG.WAV" gives ".wav"; openpath then tests the path
    // again with plat::hasext.
    QString ext = qs(path.substr(dot)).toLower();
    if (ext == ".wav" || ext == ".mid" || ext == ".kar" || ext == ".avi" || openswithaudio(path)) openpath(path);
}

void Cmaindlg::loadsong(const std::string& path) {
    // The label shows the name at once, from at most maxpath characters of the path, and goes back
    // to "(None)" when loading fails.
    settext(lblsong, plat::basename(path.substr(0, maxpath)));
    if (setcursong(path)) return;
    plat::msgbox("The MIDI/KAR file selected could not be loaded\nIt either does not exist, or it is corrupt\n"
                 "or it has an unknown format\nPlease select another MIDI/KAR file and try again",
                 "Couldn't load MIDI/KAR file", plat::mbicon::warning);
    lblsong->settext(none);
}

// The worker reports through queued calls that name its opening; a later one makes them void.
struct Cmaindlg::Copening : Cworklis {
    explicit Copening(Cmaindlg* w) : w(w), note(w) {}
    Cmaindlg* w;
    Cqtnotify note;
    unsigned gen = 0;
    unsigned curgen = 0;  // the application's when the opening started
    std::string name;
    std::atomic<bool> stop{false};
    std::atomic<int> shown{-1};
    Copened res;
    std::thread th;
    void progress(const Cworkstep& s) override {
        // exchange stores the new percent and returns the old one; an unchanged value is not
        // posted again. shown starts at -1, so a first report of 0 is still posted.
        if (s.pct == shown.exchange(s.pct)) return;
        note.post([w = w, g = gen, pct = s.pct] { w->openprogress(g, pct); });
    }
};

void Cmaindlg::loadaudiosong(const std::string& path) {
    // openpath has already called cancelopen, so no worker holds the old opening when it is
    // replaced here.
    op = std::make_unique<Copening>(this);
    op->gen = ++opgen;
    op->curgen = theapp().curgen;
    op->name = plat::basename(path.substr(0, maxpath));
    setstatus(qs("Opening " + op->name + "..."));
    setCursor(Qt::BusyCursor);
    // The worker gets a raw pointer to the opening; it stays valid because op is reset or moved
    // only after the thread is joined. The path and the options are copied now, on this thread.
    op->th = std::thread([o = op.get(), path, opts = openopts()] {
        opensongwork(path, opts, o, o->stop, o->res);
        // The end is posted even after a stop; openended drops it when its generation is no longer
        // op's.
        o->note.post([w = o->w, g = o->gen] { w->openended(g); });
    });
}

void Cmaindlg::cancelopen() {
    if (!op) return;
    op->stop = true;
    // Blocks until the worker returns, which relies on opensongwork honouring stop.
    op->th.join();
    op.reset();
    unsetCursor();
    setstatus(ready);
}

void Cmaindlg::openprogress(unsigned gen, int pct) {
    // A note from a given-up opening is dropped: e.g. opening 3 is cancelled and opening 4 starts,
    // so a queued progress tagged 3 no longer matches op->gen.
    if (!op || op->gen != gen) return;
    setstatus(qs("Opening " + op->name + "... " + std::to_string(pct) + " %"));
}

void Cmaindlg::openended(unsigned gen) {
    if (!op || op->gen != gen) return;
    // A dialog open now may hold the current files: they change once it has gone.
    if (QApplication::activeModalWidget() || theapp().curtool) {
        // Tried again every 100 ms until no modal dialog or tool is open.
        QTimer::singleShot(100, this, [this, gen] { openended(gen); });
        return;
    }
    op->th.join();
    // op is moved out before the files are installed, so opening() is already false by then.
    std::unique_ptr<Copening> o = std::move(op);
    unsetCursor();
    setstatus(ready);
    // A tool chose another song or WAVE file meanwhile: the later choice stays.
    if (o->curgen != theapp().curgen) return;
    // The error text is copied before res is moved into installopened.
    const std::string err = o->res.err;
    // The format defaults to kar and is set from the path; it only chooses which message is shown
    // when installing fails.
    songfmt f = songfmt::kar;
    songformat(o->res.path, f);
    const bool ok = installopened(std::move(o->res));
    refresh();
    // Installing failed for an MP3+G, failed for another song, or succeeded with an audio error:
    // each gets its own message.
    if (!ok && f == songfmt::mp3g)
        plat::msgbox("The MP3+G could not be read\n" + err, "MP3+G", plat::mbicon::warning);
    else if (!ok)
        plat::msgbox("The song selected could not be loaded\n" + err, "Couldn't load song", plat::mbicon::warning);
    else if (!err.empty())
        plat::msgbox("The song's audio could not be read\n" + err, "Audio", plat::mbicon::warning);
}

void Cmaindlg::loadwave(const std::string& path) {
    setcurwave(path);
    settext(lblwave, theapp().wavename);
}

void Cmaindlg::setavi(const std::string& path) {
    setcuravi(path);
    settext(lblavi, theapp().aviname);
}

void Cmaindlg::clear() {
    cancelopen();
    Capp& app = theapp();
    // Raising curgen marks the current files as changed for anything that compares it, as
    // openended does.
    ++app.curgen;
    app.mp3g.reset();
    if (app.wave) {
        app.wave.reset();
        app.wavepath.clear();
        app.wavename.clear();
    }
    if (app.song) {
        app.song.reset();
        app.songpath.clear();
        app.songname.clear();
    }
    app.avipath.clear();
    app.aviname.clear();
    for (Celidelabel* l : {lblsong, lblwave, lblavi}) l->settext(none);
}

// Labels are set from theapp() alone, so they also reflect files a tool cleared; the song name
// shows for an MP3+G too.
void Cmaindlg::refresh() {
    Capp& app = theapp();
    // A tool may have dropped a song it could not read, or the WAVE that went with it.
    settext(lblsong, app.song || app.mp3g ? app.songname : std::string());
    settext(lblwave, app.wave ? app.wavename : std::string());
    settext(lblavi, app.aviname);
}

int Cmaindlg::runtool(Ctooldlg* dlg) {
    Capp& app = theapp();
    // curtool is read by changeEvent and openended while the tool runs; run blocks in the tool's
    // own event loop until it finishes.
    setWindowState(windowState() | Qt::WindowMinimized);
    app.curtool = dlg;
    int r = dlg->run();
    app.curtool = nullptr;
    showNormal();
    activateWindow();
    return r;
}

// Restoring the application while a tool is open brings back the tool, not this window.
void Cmaindlg::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Only a change to a state that is not minimised matters here.
    if (e->type() != QEvent::WindowStateChange || isMinimized()) return;
    if (QDialog* tool = theapp().curtool) {
        // Deferred so the state change completes first; the check on curtool skips the work if
        // that tool has finished by then.
        QTimer::singleShot(0, this, [this, tool] {
            if (theapp().curtool != tool) return;
            setWindowState(windowState() | Qt::WindowMinimized);
            tool->showNormal();
            tool->raise();
            tool->activateWindow();
            tool->setFocus();
        });
    }
}

void Cmaindlg::dragEnterEvent(QDragEnterEvent* e) {
    // Any URL list is accepted here; non-local URLs and unknown extensions are filtered out on the
    // drop.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Cmaindlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    dropfiles(paths);
    e->acceptProposedAction();
}

void Cmaindlg::about() {
    QDialog dlg(this);
    dlg.setWindowTitle("About Canzio");
    auto* icon = new QLabel(&dlg);
    icon->setPixmap(apppixmap(48));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(&dlg);
    text->setText("<b>Canzio Version 1.0</b><br><br>"
                  "Karaoke production suite for Linux:<br>"
                  "renders karaoke MIDI files to WAVE, makes lyric videos,<br>"
                  "plays songs and records the singer.<br><br>"
                  "Built with Qt " QT_VERSION_STR ".");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* box = new QVBoxLayout(&dlg);
    box->addLayout(row);
    box->addWidget(buttons);
    box->setSizeConstraint(QLayout::SetFixedSize);
    dlg.exec();
}

namespace {
toolmaker& maker(tool t) {
    // A function-local static, so the table exists whenever regtool is first called, even from
    // another file's static initialiser. Tools that never register keep an empty maker.
    static toolmaker makers[static_cast<int>(tool::count)];
    return makers[static_cast<int>(t)];
}
}  // namespace

// Returns true so registration can initialise a namespace-scope constant, as the converter's reg
// does.
bool regtool(tool t, toolmaker make) {
    maker(t) = std::move(make);
    return true;
}

const toolmaker& toolmakerfor(tool t) { return maker(t); }

int Ctooldlg::run() {
    // The dialog is shown without blocking, then a local event loop runs until finished; the
    // result is reset first, so a tool finished without an explicit code returns 0.
    setWindowModality(Qt::ApplicationModal);
    setResult(0);
    show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void Ctooldlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // A minimised tool is hidden once the event has been handled, if it is still minimised;
    // restoring the main window brings it back through Cmaindlg::changeEvent.
    if (e->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
}
