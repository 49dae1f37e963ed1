/*
 * Builds the Batch dialog and runs a batch from it. Start turns the song list, the checked
 * formats, the output folder, the count of songs at once and the guide and normalize choices into
 * a plan, checks it with planbatch, and hands the resulting items to a Cbatchrun on a worker
 * thread. That runner starts this program again with "batch --worker" options. While it runs, the
 * worker thread alone touches items; each change is copied there and posted to the GUI thread,
 * where onchange stores it in rows and redraws one table row. The report is rewritten as songs end
 * and once more at the end. onend, closeEvent and the destructor all join the thread, and the last
 * two set stopflag first.
 */
#include "app/batchdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/app.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "work/batchrun.h"

namespace {
// The path of the running program, read from the /proc/self/exe link, or canzio in the app's
// program folder when that fails. readlink adds no terminating NUL, so one byte is kept back for
// b[n] = 0.
std::string selfexe() {
    char b[4096];
    ssize_t n = ::readlink("/proc/self/exe", b, sizeof b - 1);
    if (n <= 0) return theapp().progdir + "/canzio";
    b[n] = 0;
    return b;
}
}  // namespace

Cbatchdlg::Cbatchdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Batch");
    auto* box = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ins = new QListWidget(this);
    ins->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ins->setMaximumHeight(90);
    auto* inbtns = new QHBoxLayout;
    btnadd = new QPushButton("Add songs...", this);
    btnfolder = new QPushButton("Add folder...", this);
    btnremove = new QPushButton("Remove", this);
    inbtns->addWidget(btnadd);
    inbtns->addWidget(btnfolder);
    inbtns->addWidget(btnremove);
    inbtns->addStretch();
    auto* incol = new QVBoxLayout;
    incol->addWidget(ins);
    incol->addLayout(inbtns);
    form->addRow("Songs:", incol);
    auto* fmtrow = new QHBoxLayout;
    // One checkbox per batch format, in the order of batchformats(). A checkbox's index is the
    // format index that start puts in plan.fmts and that setformats compares by name.
    for (const auto& f : batchformats()) {
        auto* c = new QCheckBox(QString::fromUtf8(f.name), this);
        c->setToolTip(QString::fromUtf8(f.help));
        fmts.push_back(c);
        fmtrow->addWidget(c);
    }
    // The first format starts checked, so Start has a format without any choice being made.
    fmts.front()->setChecked(true);
    fmtrow->addStretch();
    form->addRow("Formats:", fmtrow);
    auto* outrow = new QHBoxLayout;
    out = new QLineEdit(qs(theapp().settings.workdir), this);
    auto* browse = new QPushButton("Browse...", this);
    outrow->addWidget(out);
    outrow->addWidget(browse);
    form->addRow("Output folder:", outrow);
    jobs = new QSpinBox(this);
    jobs->setRange(1, 256);
    // The default count comes from batchcores(); the spin box keeps any value to between 1 and
    // 256.
    jobs->setValue(batchcores());
    form->addRow("Songs at once:", jobs);
    guide = new QComboBox(this);
    guide->addItems({"On", "Soft", "Off"});
    guide->setToolTip("The instrument that plays the sung melody: as written, 12 dB softer, or left out");
    form->addRow("Guide melody:", guide);
    // A library is played song after song: by default every song comes out equally loud.
    norm = new QComboBox(this);
    {
        const Csettings& st = theapp().settings;
        // The loudness target is the app's own when loudness normalizing is on in the settings,
        // otherwise -16 LUFS. For example, a normlufs of -14 gives the item data "loudness=-14",
        // which normargs passes on as "--normalize loudness=-14".
        const float lufs = st.normloud ? st.normlufs : -16.0f;
        norm->addItem(QString("Loudness (%1 LUFS)").arg(double(lufs)), QString("loudness=%1").arg(double(lufs)));
        norm->addItem("Peak to full scale", "peak");
        // The data of None is empty, which normargs turns into --no-normalize.
        norm->addItem("None", "");
    }
    form->addRow("Normalize:", norm);
    box->addLayout(form);

    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels({"Song", "Status", "Progress", "Message"});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setMinimumSize(640, 220);
    box->addWidget(table, 1);
    status = new QLabel(this);
    box->addWidget(status);
    auto* btns = new QHBoxLayout;
    btnstart = new QPushButton("Start", this);
    btnstop = new QPushButton("Stop", this);
    btnreport = new QPushButton("Open report", this);
    auto* btnclose = new QPushButton("Close", this);
    btns->addWidget(btnstart);
    btns->addWidget(btnstop);
    btns->addWidget(btnreport);
    btns->addStretch();
    btns->addWidget(btnclose);
    box->addLayout(btns);

    connect(btnadd, &QPushButton::clicked, this, [this] { addsongs(); });
    connect(btnfolder, &QPushButton::clicked, this, [this] {
        Cfilereq r;
        r.kind = Cfilereq::folder;
        r.title = "Add a folder of songs";
        QString f = askfile(this, r);
        if (!f.isEmpty()) addinput(ss(f));
    });
    connect(btnremove, &QPushButton::clicked, this, [this] {
        // Deleting the selected items removes them from the list; updctl then disables Remove,
        // since nothing is left selected.
        qDeleteAll(ins->selectedItems());
        updctl();
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        Cfilereq r;
        r.kind = Cfilereq::folder;
        r.title = "Output folder";
        r.dir = out->text();
        QString f = askfile(this, r);
        if (!f.isEmpty()) out->setText(f);
    });
    connect(btnstart, &QPushButton::clicked, this, [this] { start(); });
    connect(btnstop, &QPushButton::clicked, this, [this] { stop(); });
    connect(btnreport, &QPushButton::clicked, this, [this] {
        // Opening is tried only once a report path exists. The message gives the path so the file
        // can be opened by hand.
        if (!report.empty() && !plat::shellopen(report))
            plat::msgbox("The report could not be opened: no program to open it was found (xdg-open)\nIt is " + report,
                         "Batch", plat::mbicon::warning);
    });
    connect(btnclose, &QPushButton::clicked, this, [this] { close(); });
    connect(ins, &QListWidget::itemSelectionChanged, this, [this] { updctl(); });
    updctl();
}

Cbatchdlg::~Cbatchdlg() {
    // The thread's lambda uses this object (items, report, stopflag), so the run is stopped and
    // the thread joined before any member goes away.
    stopflag.store(true);
    if (worker.joinable()) worker.join();
}

// One song or several, chosen or typed ("a.kar" "b.kar") in the file dialog.
void Cbatchdlg::addsongs() {
    Cfilereq r;
    r.kind = Cfilereq::openmany;
    r.title = "Add songs";
    r.filter = "MIDI/Kar files (*.kar *.mid *.midi *.KAR *.MID *.MIDI);;All Files (*)";
    const QString f = askfile(this, r);
    // askfile returns several paths joined by newlines; empty parts are skipped, so a cancelled
    // dialog (an empty string) adds nothing.
    for (const QString& one : f.split('\n', Qt::SkipEmptyParts)) addinput(ss(one));
}

QString Cbatchdlg::songcell(int row) const {
    const QTableWidgetItem* w = table->item(row, 0);
    return w ? w->text() : QString();
}

QStringList Cbatchdlg::inputs() const {
    QStringList l;
    for (int i = 0; i < ins->count(); ++i) l << ins->item(i)->text();
    return l;
}

void Cbatchdlg::addinput(const std::string& path) {
    ins->addItem(qs(path));
    updctl();
}
void Cbatchdlg::setoutdir(const std::string& dir) { out->setText(qs(dir)); }
void Cbatchdlg::setjobs(int n) { jobs->setValue(n); }
void Cbatchdlg::setformats(const std::vector<std::string>& names) {
    for (size_t i = 0; i < fmts.size(); ++i) {
        bool on = false;
        // A format ends up checked only when some given name equals its name exactly. Names that
        // match no format are ignored, and formats that are not named are unchecked.
        for (const auto& n : names) on = on || n == batchformats()[i].name;
        fmts[i]->setChecked(on);
    }
}

void Cbatchdlg::updctl() {
    // running() is worker.joinable(), so the controls stay disabled from Start until onend or
    // closeEvent joins the thread, even after the run itself has ended.
    const bool run = running();
    btnstart->setEnabled(!run && ins->count() > 0);
    btnstop->setEnabled(run);
    btnreport->setEnabled(!run && !report.empty());
    btnadd->setEnabled(!run);
    btnfolder->setEnabled(!run);
    btnremove->setEnabled(!run && !ins->selectedItems().isEmpty());
    norm->setEnabled(!run);
}

void Cbatchdlg::showrow(size_t i) {
    const Cbatchitem& it = rows[i];
    const int r = static_cast<int>(i);
    auto set = [&](int c, const std::string& t) {
        QTableWidgetItem* w = table->item(r, c);
        // Cells are created on first use, so showrow also works on rows that setRowCount has just
        // added.
        if (!w) table->setItem(r, c, w = new QTableWidgetItem);
        w->setText(qs(t));
    };
    // The name tells the songs apart; the folder is in the tip.
    set(0, plat::basename(it.song));
    table->item(r, 0)->setToolTip(qs(it.song));
    set(1, statename(it.st));
    set(2, std::to_string(it.st == Cbatchitem::ok ? 100 : it.pct) + " %");
    set(3, it.msg);
}

void Cbatchdlg::start() {
    if (running()) return;
    Cbatchplan plan;
    for (int i = 0; i < ins->count(); ++i) plan.ins.push_back(ss(ins->item(i)->text()));
    plan.outdir = ss(out->text());
    for (size_t i = 0; i < fmts.size(); ++i)
        if (fmts[i]->isChecked()) plan.fmts.push_back(static_cast<int>(i));
    if (plan.fmts.empty() || plan.outdir.empty()) {
        plat::msgbox("Please choose at least one format and an output folder", "Batch", plat::mbicon::warning);
        return;
    }
    std::string why;
    // planbatch fills items from the plan, or returns false with the reason in why.
    if (!planbatch(plan, items, why)) {
        plat::msgbox(why, "Batch", plat::mbicon::warning);
        return;
    }
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be created from throwing here.
    std::filesystem::create_directories(plan.outdir, ec);
    // rows starts as a copy of items, so the table lists every planned song before the worker
    // posts anything.
    rows = items;
    report = reportname(plan.outdir, 1, 1);
    table->setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) showrow(i);

    Cbatchrunopts ro;
    ro.program = program.empty() ? selfexe() : program;
    ro.workerargs = {"batch", "--worker", "--bank", theapp().settings.bankpath};
    // Guide index 0 (On) adds nothing; index 1 adds "--guide soft" and index 2 adds "--guide off".
    if (guide->currentIndex() > 0) ro.workerargs.insert(ro.workerargs.end(), {"--guide", guide->currentIndex() == 1 ? "soft" : "off"});
    for (const auto& a : normargs()) ro.workerargs.push_back(a);
    ro.jobs = jobs->value();
    ro.timeout = 3600;
    ::setenv("CANZIO_BATCH_PARENT", std::to_string(getpid()).c_str(), 1);
    stopflag.store(false);
    started = plat::msclock();
    // The queued lambdas check self, so a call that arrives after the dialog has been destroyed
    // does nothing.
    QPointer<Cbatchdlg> self(this);
    worker = std::thread([this, ro, self] {
        Cbatchrun run(items, ro);
        std::string why;
        // The report follows every song that ends, as the command's does.
        std::string rwhy;
        // Written once before any song ends, so the report exists from the start of the run.
        writereport(report, items, rwhy);
        bool ok = run.run(stopflag, [&](size_t i) {
            // Tick calls carry no song index and are skipped.
            if (i == Cbatchrun::tick) return;
            // The report is rewritten only when a song's state is no longer running, that is, each
            // time a song ends.
            if (items[i].st != Cbatchitem::running) writereport(report, items, rwhy);
            // The item and the counts are copied on this thread, because items belongs to the
            // runner while it runs; the GUI thread gets only these copies.
            Cbatchitem copy = items[i];
            int d = run.done(), f = run.failed(), l = run.left();
            QMetaObject::invokeMethod(this, [this, self, i, copy, d, f, l] {
                if (self) onchange(i, copy, d, f, l);
            }, Qt::QueuedConnection);
        }, why);
        // If the final report cannot be written, a run that succeeded becomes a failure with that
        // reason; a run that already failed keeps its own reason.
        if (!writereport(report, items, rwhy) && ok) ok = false, why = "the report could not be written: " + rwhy;
        QMetaObject::invokeMethod(this, [this, self, ok, why] {
            if (self) onend(ok, why);
        }, Qt::QueuedConnection);
    });
    updctl();
}

void Cbatchdlg::stop() { stopflag.store(true); }

std::vector<std::string> Cbatchdlg::normargs() const {
    const std::string v = ss(norm->currentData().toString());
    if (v.empty()) return {"--no-normalize"};
    return {"--normalize", v};
}

void Cbatchdlg::onchange(size_t i, Cbatchitem it, int done, int failed, int left) {
    // An index beyond the shown rows is ignored.
    if (i >= rows.size()) return;
    rows[i] = std::move(it);
    showrow(i);
    // Minutes since Start. For example, 10 done and 2 failed after 3 minutes shows 4.0 songs/min;
    // under 0.02 minutes (1.2 s), 0 is shown instead of a rate taken over almost no time.
    const double mins = (plat::msclock() - started) / 60000.0;
    char b[160];
    std::snprintf(b, sizeof b, "%d done, %d failed, %d left, %.1f songs/min", done, failed, left,
                  mins > 0.02 ? (done + failed) / mins : 0.0);
    status->setText(b);
}

void Cbatchdlg::onend(bool ok, std::string why) {
    // The thread has posted its last call, so joining is quick; after the join, items can be read
    // here and copied into rows.
    if (worker.joinable()) worker.join();
    rows = items;
    for (size_t i = 0; i < rows.size(); ++i) showrow(i);
    int failed = 0, notmade = 0;
    for (const auto& it : rows) {
        failed += it.st == Cbatchitem::failed;
        notmade += it.st == Cbatchitem::stopped;
    }
    auto songs = [](int n) { return std::to_string(n) + (n == 1 ? " song" : " songs"); };
    // For example: "Finished; 2 songs failed (see the report); stopped, 1 song not made".
    std::string text = ok ? "Finished" : "Failed: " + why;
    if (failed) text += "; " + songs(failed) + " failed (see the report)";
    if (notmade) text += "; stopped, " + songs(notmade) + " not made";
    status->setText(qs(text));
    updctl();
}

void Cbatchdlg::closeEvent(QCloseEvent* e) {
    // Closing during a run stops it, waits for the thread and takes the final items, so shown()
    // reflects how the run ended.
    if (running()) {
        stop();
        worker.join();
        rows = items;
    }
    e->accept();
}

void addbatchmenu(QMenu* tools, QWidget* parent) {
    if (!tools) return;
    tools->addSeparator();
    QAction* a = tools->addAction("&Batch...");
    a->setStatusTip("Makes the outputs of many songs at once");
    QObject::connect(a, &QAction::triggered, parent, [parent] {
        // The dialog is modal and lives on the stack; when exec returns, its destructor stops any
        // run still going.
        Cbatchdlg dlg(parent);
        dlg.exec();
    });
}
