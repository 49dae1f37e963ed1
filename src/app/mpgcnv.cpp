#include "app/mpgcnv.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"

namespace {
const char* const helppage = "Hlpmpeg.htm";
}  // namespace

Cmpgcnv::Cmpgcnv(QWidget* parent)
    : Cworkdlg(parent),
      lis(
          this,
          [this](const Cworkstep& s) {
              if (state != running) return;
              bar->setValue(s.pct);
              timetext->setText(qs(s.text));
          },
          [this](const Cworkend& e) { oncompleted(e.run); }) {
    setWindowTitle("Canzio - AVI to MPEG Converter");

    auto* files = new QGroupBox("Files", this);
    auto* grid = new QGridLayout(files);
    inedit = nameedit(files);
    outedit = nameedit(files);
    inbrowse = button("&Browse", files);
    outbrowse = button("Br&owse", files);
    filerow(grid, 0, "Avi:", inedit, inbrowse);
    filerow(grid, 1, "Mpeg:", outedit, outbrowse);

    bar = progressbar(100, this);
    timetext = timelabel(this);
    auto* prog = new QHBoxLayout;
    prog->addWidget(bar, 1);
    prog->addWidget(timetext);

    convbtn = button("&Convert", this);
    abortbtn = button("&Abort", this);
    playbtn = button("&Play", this);
    helpbtn = button("&Help", this);
    closebtn = button("&Close", this);

    auto* box = new QVBoxLayout(this);
    box->addWidget(files);
    box->addSpacing(4);
    box->addLayout(prog);
    box->addSpacing(4);
    box->addLayout(buttonrow({convbtn, abortbtn, playbtn}, helpbtn, closebtn));
    box->setSizeConstraint(QLayout::SetFixedSize);

    connect(inbrowse, &QPushButton::clicked, this, [this] { browseinput(); });
    connect(outbrowse, &QPushButton::clicked, this, [this] { browseoutput(); });
    connect(convbtn, &QPushButton::clicked, this, [this] { convert(); });
    connect(abortbtn, &QPushButton::clicked, this, [this] { abortwork(); });
    connect(playbtn, &QPushButton::clicked, this, [this] { play(); });
    connect(helpbtn, &QPushButton::clicked, this, [] { showhelp(helppage); });
    connect(closebtn, &QPushButton::clicked, this, [this] { accept(); });

    conv = std::make_unique<Cmpegconv>(theapp().progdir, &lis);

    inedit->setText(qs(theapp().aviname));
    state = notready;
    updctl();
    setAcceptDrops(true);
}

// The converter's close stops the encoder and waits for it; its completion is not called any more.
Cmpgcnv::~Cmpgcnv() { conv.reset(); }

void Cmpgcnv::readiness() { state = !theapp().avipath.empty() && !outpath.empty() ? ready : notready; }

void Cmpgcnv::updctl() {
    const bool run = state == running;
    const bool free = !run && !conv->running();
    convbtn->setEnabled(state == ready && free);
    abortbtn->setEnabled(run);
    playbtn->setEnabled(state == ready && free && plat::fileexists(outpath));
    for (QWidget* w : {inbrowse, outbrowse, helpbtn}) w->setEnabled(!run);
    if (run)
        abortbtn->setFocus();
    else if (convbtn->isEnabled())
        convbtn->setFocus();
}

void Cmpgcnv::setinput(const std::string& path) {
    setcuravi(path);
    inedit->setText(qs(theapp().aviname));
    refreshmain();
}

void Cmpgcnv::setoutput(const std::string& path) {
    outpath = path.substr(0, maxpath);
    outname = plat::basename(outpath);
    outedit->setText(qs(outname));
}

void Cmpgcnv::browseinput() {
    Cfilereq req;
    req.kind = Cfilereq::open;
    req.title = "Open";
    req.filter = "AVI Files (*.avi);;All Files (*)";
    std::string path = ss(askfile(this, req));
    if (path.empty()) return;
    timetext->clear();
    bar->setValue(0);
    if (extof(path) != "avi")
        warnbox("You must select an AVI file\nPlease choose another file and try again", "Invalid file type");
    else
        setinput(path);
    readiness();
    updctl();
}

void Cmpgcnv::browseoutput() {
    Cfilereq req;
    req.kind = Cfilereq::save;
    req.title = "Save As";
    req.dir = qs(theapp().settings.workdir);
    req.defext = "mpg";
    req.filter = "MPG Files (*.mpg);;All Files (*)";
    std::string path = ss(askfile(this, req));
    if (path.empty()) return;
    timetext->clear();
    bar->setValue(0);
    if (extof(path) != "mpg")
        warnbox("You must select an MPG file\nPlease choose another file and try again", "Invalid file type");
    else
        setoutput(path);
    readiness();
    updctl();
}

void Cmpgcnv::dropfiles(const QStringList& paths) {
    if (state == running) return;
    std::string path = firstdrop(paths);
    std::string ext = extof(path);
    if (ext != "avi" && ext != "mpg") return;
    timetext->clear();
    bar->setValue(0);
    if (ext == "avi")
        setinput(path);
    else
        setoutput(path);
    readiness();
    updctl();
}

void Cmpgcnv::convert() {
    if (state != ready || conv->running()) return;
    bar->setValue(0);
    timetext->clear();
    if (!conv->start(theapp().avipath, outpath)) return;
    state = running;
    updctl();
}

// The encoder's end: a run that ended well or was aborted fills the bar; one that failed says why
// with the encoder's last words, so a broken file is never reported as done.
void Cmpgcnv::oncompleted(const Cconresult& r) {
    last = r;
    if (r.started && !r.ok() && !r.aborted) {
        std::string text = "There was an error while converting\nPlease make sure that the input file\n"
                           "is valid and try again";
        if (!r.lastline.empty()) text += "\n\n" + r.lastline;
        plat::msgbox(text, "Conversion error", plat::mbicon::error);
    } else if (r.started) {
        bar->setValue(100);
        timetext->setText(qs(mpegtimetext(100, conv->duration())));
    }
    if (state == running) state = ready;
    readiness();
    if (!closing) updctl();
}

void Cmpgcnv::abortwork() {
    if (state != running) return;
    conv->abort();
    state = ready;
    updctl();
}

void Cmpgcnv::play() {
    timetext->clear();
    bar->setValue(0);
    plat::shellopen(outpath, theapp().settings.workdir);
}

void Cmpgcnv::done(int r) {
    if (conv->running()) {
        closing = true;
        conv->close();
    }
    Cworkdlg::done(r);
}

namespace {
const bool reg = regtool(tool::mpeg, [] { return std::make_unique<Cmpgcnv>(); });
}
