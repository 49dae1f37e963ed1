#include "app/app.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include "app/icons.h"
#include "app/maindlg.h"
#include "audio/wavfil.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "work/synthport.h"
#include "work/songsound.h"
#include "song/karwr.h"
#include "song/song.h"

namespace {
filedlghandler filehandler;
}

Capp::Capp() = default;
Capp::~Capp() = default;

Capp& theapp() {
    static Capp app;
    return app;
}

namespace {

// The name proposeout gives, without the application's state.
std::string outname(const std::string& workdir, const std::string& from, const std::string& ext, const std::string& tag) {
    if (from.empty()) return {};
    std::string n = plat::basename(from);
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return (workdir + "/" + n + tag + "." + ext).substr(0, maxpath);
}

}  // namespace

Copenopts openopts() {
    const Csettings& set = theapp().settings;
    return Copenopts{set.encoding, set.workdir};
}

bool openswithaudio(const std::string& path) {
    songfmt f;
    return !plat::hasext(path, ".mid") && !plat::hasext(path, ".midi") && !plat::hasext(path, ".kar") &&
           songformat(path, f) && f != songfmt::kar;
}

// A song of another format becomes the karaoke MIDI of its lyrics and notes; an MP3+G stays the song
// as read. The sound is decoded once into the working folder ("NAME-audio.wav").
void opensongwork(const std::string& path, const Copenopts& o, Cworklis* lis, const std::atomic<bool>& stop,
                  Copened& out) {
    out = Copened{};
    out.path = path;
    Csongopts so;
    so.encoding = o.encoding;
    auto s = std::make_shared<Csong>();
    std::string err;
    if (!opensong(path, so, *s, err)) {
        out.err = err;
        return;
    }
    const bool mp3g = s->fmt == songfmt::mp3g;
    if (mp3g && s->audio.empty()) {
        out.err = path + ": the song has no audio";
        return;
    }
    if (!mp3g && !s->haslyrics()) {
        out.err = path + ": the song has no lyrics";
        return;
    }
    const Csection sec = cutsection(*s);
    if (!mp3g && !(out.mf = newkarmidi(*s, err))) {
        out.err = err;
        return;
    }
    out.ok = true;
    if (s->audio.empty()) return;
    // A song cut to its #START/#END keeps its stretch under another name; either is decoded again when
    // the sound or the song's text changed since.
    const std::string wav = outname(o.workdir, s->path, "wav", sec.whole() ? "-audio" : "-audio-section");
    std::error_code ec;
    const auto made = std::filesystem::last_write_time(wav, ec);
    const bool fresh = !ec && made >= std::filesystem::last_write_time(s->audio, ec) && !ec &&
                       made >= std::filesystem::last_write_time(s->path, ec) && !ec;
    if (!fresh && !songsound(*s, wav, lis, stop, err, sec)) {
        out.err = err;
        // Pictures without their sound cannot play.
        if (mp3g) out.ok = false;
        return;
    }
    out.wav = wav;
    if (mp3g) out.mp3g = std::move(s);
}

bool installopened(Copened&& o) {
    Capp& app = theapp();
    ++app.curgen;
    app.songpath = o.path.substr(0, maxpath);
    app.songname = plat::basename(app.songpath);
    app.song.reset();
    app.mp3g.reset();
    if (!o.ok) return false;
    if (o.mf) {
        clrinfo();
        scanprg(*o.mf);
        app.song = std::move(o.mf);
    }
    app.mp3g = std::move(o.mp3g);
    if (!o.wav.empty()) setcurwave(o.wav, app.songpath);
    return true;
}

const Csong* curmp3g() {
    const Capp& app = theapp();
    return app.mp3g && app.wave && app.waveof == app.songpath ? app.mp3g.get() : nullptr;
}

bool setcursound(const std::string& path, std::string& err) {
    std::atomic<bool> never{false};
    Copened o;
    opensongwork(path, openopts(), nullptr, never, o);
    err = o.err;
    return installopened(std::move(o));
}

bool setcursong(const std::string& path) {
    if (openswithaudio(path)) {
        std::atomic<bool> never{false};
        Copened o;
        opensongwork(path, openopts(), nullptr, never, o);
        const std::string err = o.err;
        if (!installopened(std::move(o)) || !theapp().song) return false;
        if (!err.empty()) plat::msgbox("The song's audio could not be read\n" + err, "Audio", plat::mbicon::warning);
        return true;
    }
    Capp& app = theapp();
    ++app.curgen;
    app.songpath = path.substr(0, maxpath);
    app.songname = plat::basename(app.songpath);
    app.song.reset();
    app.mp3g.reset();
    auto mf = std::make_unique<Cmidfil>(app.songpath);
    mf->encoding = app.settings.encoding;
    if (!mf->rdmidi()) return false;
    clrinfo();
    scanprg(*mf);
    app.song = std::move(mf);
    return true;
}

void setcurwave(const std::string& path, const std::string& of) {
    Capp& app = theapp();
    ++app.curgen;
    app.waveof = of;
    app.wavepath = path.substr(0, maxpath);
    app.wavename = plat::basename(app.wavepath);
    app.wave.reset();
    app.wave = std::make_unique<Cwavfil>(app.wavepath);
}

bool wavefitssong() {
    const Capp& app = theapp();
    if (!app.song || app.songpath.empty()) return true;
    if (!app.waveof.empty()) return app.waveof == app.songpath;
    auto stem = [](const std::string& p) {
        const std::string b = plat::basename(p);
        const size_t dot = b.rfind('.');
        return dot == std::string::npos ? b : b.substr(0, dot);
    };
    return stem(app.wavepath) == stem(app.songpath);
}

void setcuravi(const std::string& path) {
    Capp& app = theapp();
    app.avipath = path.substr(0, maxpath);
    app.aviname = plat::basename(app.avipath);
}

Cwavfil* curwave() {
    Capp& app = theapp();
    return app.wave && plat::fileexists(app.wavepath) ? app.wave.get() : nullptr;
}

std::string proposeout(const std::string& from, const std::string& ext, const std::string& tag) {
    return outname(theapp().settings.workdir, from, ext, tag);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

void refreshmain() {
    Cmaindlg* w = theapp().mainwnd;
    if (!w) return;
    if (QThread::currentThread() == w->thread())
        w->refresh();
    else
        QMetaObject::invokeMethod(w, [] {
            if (Cmaindlg* m = theapp().mainwnd) m->refresh();
        }, Qt::QueuedConnection);
}

// Installed, the pages sit in share/canzio beside the bin/ folder that holds the program.
void showhelp(const char* page) {
    const std::string& dir = theapp().progdir;
    std::string path = dir + "/" + page;
    std::string shared = dir + "/../share/canzio/" + page;
    if (!plat::fileexists(path) && plat::fileexists(shared)) path = shared;
    if (!plat::shellopen(path, dir))
        plat::msgbox("The help page could not be opened: no program to open it was found (xdg-open)\nIt is " + path,
                     "Help", plat::mbicon::warning);
}

namespace {

plat::mbresult showbox(const plat::msgrequest& r) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (r.icon) {
    case plat::mbicon::error: icon = QMessageBox::Critical; break;
    case plat::mbicon::warning: icon = QMessageBox::Warning; break;
    case plat::mbicon::info: icon = QMessageBox::Information; break;
    case plat::mbicon::question: icon = QMessageBox::Question; break;
    case plat::mbicon::none: break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (r.buttons) {
    case plat::mbbuttons::ok: buttons = QMessageBox::Ok; break;
    case plat::mbbuttons::okcancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case plat::mbbuttons::yesno: buttons = QMessageBox::Yes | QMessageBox::No; break;
    case plat::mbbuttons::yesnocancel: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    if (!parent) parent = theapp().mainwnd;
    QMessageBox box(icon, qs(r.caption), qs(boxtext(r.text, r.file)), buttons, parent);
    switch (box.exec()) {
    case QMessageBox::Cancel: return plat::mbresult::cancel;
    case QMessageBox::Yes: return plat::mbresult::yes;
    case QMessageBox::No: return plat::mbresult::no;
    default: return plat::mbresult::ok;
    }
}

// Boxes asked for on other threads, shown one after the other by the window thread.
std::mutex postm;
std::deque<plat::msgrequest> posted;
bool showing = false;  // window thread only

void showposted() {
    if (showing) return;  // the loop below is already running further down this thread's stack
    showing = true;
    for (;;) {
        plat::msgrequest r;
        {
            std::lock_guard<std::mutex> lk(postm);
            if (posted.empty()) break;
            r = std::move(posted.front());
            posted.pop_front();
        }
        showbox(r);
    }
    showing = false;
}

}  // namespace

std::string boxtext(const std::string& text, const std::string& file) {
    std::string out = text;
    const size_t nl = out.find('\n');
    const size_t colons = out.find("::");
    if (nl != std::string::npos && colons != std::string::npos && colons < nl &&
        out.find(' ') > nl)  // one word "Cname::function" alone on the first line
        out.erase(0, nl + 1);
    if (!file.empty()) {
        out += "\n\n" + file;
        if (!plat::fileexists(file)) out += "\n(this file does not exist)";
    }
    return out;
}

// A box asked for on another thread is posted to the window thread and the asker goes on at once
// with the first button: the window thread may be joining that thread (Abort, Close), so waiting
// for it could hang both. A box already waiting with the same text is not queued again.
void installmsgboxes() {
    plat::setmsghandler([](const plat::msgrequest& r) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return plat::consolehandler(r);
        if (QThread::currentThread() == app->thread()) return showbox(r);
        {
            std::lock_guard<std::mutex> lk(postm);
            for (const auto& p : posted)
                if (p.text == r.text && p.caption == r.caption) return plat::firstbutton(r.buttons);
            posted.push_back(r);
        }
        QMetaObject::invokeMethod(app, &showposted, Qt::QueuedConnection);
        return plat::firstbutton(r.buttons);
    });
}

filedlghandler setfiledlghandler(filedlghandler h) {
    filedlghandler old = std::move(filehandler);
    filehandler = std::move(h);
    return old;
}

// Qt's own dialog matches the filter's patterns without regard to case, as file types are recognised here.
QString askfile(QWidget* parent, const Cfilereq& req) {
    if (filehandler) return filehandler(parent, req);
    QFileDialog dlg(parent, req.title, req.dir, req.filter);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    switch (req.kind) {
    case Cfilereq::open:
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Cfilereq::openmany:
        dlg.setFileMode(QFileDialog::ExistingFiles);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Cfilereq::save:
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case Cfilereq::folder:
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!req.defext.isEmpty()) dlg.setDefaultSuffix(req.defext);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    if (req.kind == Cfilereq::openmany) return dlg.selectedFiles().join('\n');
    return dlg.selectedFiles().front();
}

int rungui(int argc, char** argv, const std::string& file) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("Canzio");
    QApplication::setApplicationVersion("1.0");
    QApplication::setDesktopFileName("canzio");
    QApplication::setWindowIcon(appicon());
    installmsgboxes();

    Capp& app = theapp();
    app.progdir = plat::progdir();
    loadsettings(app.settings, app.progdir);
    regsynthport(app.settings);

    int rc;
    {
        Cmaindlg w;
        w.show();
        if (!file.empty()) w.openpath(file);
        rc = QApplication::exec();
    }
    plat::setmsghandler(nullptr);
    return rc;
}
