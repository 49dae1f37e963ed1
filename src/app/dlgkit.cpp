/*
 * Shared building blocks for the tool dialogs. Cworkdlg accepts drops of local files and passes
 * their paths to the tool's dropfiles. It raises sysclose while a close-box close is handled. It
 * also builds the bottom strip (progress bar, time label, work buttons, Help and Close), which
 * makeplayer's position callback then updates. Cdlglis passes each progress and end report to an
 * optional handler. The free helpers make non-default buttons and groups of file rows, ask for
 * files with an extension check, and take apart dropped paths. addbottom has to run before a
 * player from makeplayer reports a position, because the callback writes to bar and timetext.
 */
#include "app/dlgkit.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/waveplay.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "work/avijob.h"

Cworkdlg::Cworkdlg(QWidget* parent) : Ctooldlg(parent) {}

void Cworkdlg::dragEnterEvent(QDragEnterEvent* e) {
    // Only drags that carry URLs are accepted, so other drags never reach dropEvent.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Cworkdlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    // Non-local URLs are skipped, so dropfiles can get an empty list; the drop is still accepted.
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    e->acceptProposedAction();
    dropfiles(paths);
}

void Cworkdlg::closeEvent(QCloseEvent* e) {
    // sysclose is true only while the base class handles the close, so code called from there can
    // tell a close-box close from a button. Resetting it afterwards keeps later closes false.
    sysclose = true;
    Ctooldlg::closeEvent(e);
    sysclose = false;
}

Cdlglis::Cdlglis(QObject* dlg, stepfn s, endfn e)
    : note(dlg), queued(note, *this), onstep(std::move(s)), onend(std::move(e)) {}

void Cdlglis::progress(const Cworkstep& s) {
    // Either handler may be empty, and an empty one drops the report.
    if (onstep) onstep(s);
}

void Cdlglis::done(const Cworkend& e) {
    if (onend) onend(e);
}

QPushButton* button(const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    // With autoDefault off, Enter does not press this button just because it has focus; addbottom
    // turns it back on for Close only.
    b->setAutoDefault(false);
    return b;
}

// Each row fills three grid columns: label, read-only name field and Browse button. The created
// field and button are written through the row's pointers so the caller can connect them.
QGroupBox* filebox(QWidget* parent, const char* title, std::initializer_list<Cfilerow> rows) {
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    auto* grid = new QGridLayout(g);
    int row = 0;
    for (const Cfilerow& r : rows) {
        auto* e = new QLineEdit(g);
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
        // The name field is at least about 36 average characters wide, so short names do not
        // shrink the group.
        e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 36);
        *r.edit = e;
        *r.browse = button(r.text, g);
        // A row with a null label leaves column 0 empty, so its field still lines up with the
        // others.
        if (r.label)
            grid->addWidget(new QLabel(QString::fromUtf8(r.label), g), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(e, row, 1);
        grid->addWidget(*r.browse, row, 2);
        ++row;
    }
    // Only the name column stretches, so extra width goes to the file names and not to the
    // buttons.
    grid->setColumnStretch(1, 1);
    return g;
}

std::unique_ptr<Cwaveplay> Cworkdlg::makeplayer(std::function<void()> ended) {
    return std::make_unique<Cwaveplay>(
        this,
        [this](double pos, double total) {
            // The position maps onto the bar's range: at 30e6 of 120e6 with a maximum of 1000, the
            // bar shows 250. A total of 0 or less puts the bar at 0 instead of dividing by it.
            bar->setValue(total > 0 ? static_cast<int>(pos * bar->maximum() / total) : 0);
            timetext->setText(timepair(pos, total));
        },
        std::move(ended));
}

void Cworkdlg::addbottom(QVBoxLayout* box, int barmax, std::initializer_list<QPushButton*> work, const char* closetext,
                         const char* page) {
    bar = new QProgressBar(this);
    bar->setRange(0, barmax);
    bar->setValue(0);
    bar->setTextVisible(false);
    timetext = new QLabel(this);
    timetext->setAlignment(Qt::AlignCenter);
    timetext->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    timetext->setTextFormat(Qt::PlainText);
    // The label is sized for the widest time text plus padding, so it does not change width as the
    // numbers change.
    timetext->setMinimumWidth(timetext->fontMetrics().horizontalAdvance("00:00 / 00:00") + 24);
    timetext->setMinimumHeight(timetext->fontMetrics().height() + 6);
    auto* prog = new QHBoxLayout;
    prog->addWidget(bar, 1);
    prog->addWidget(timetext);

    helpbtn = button("&Help", this);
    closebtn = button(closetext, this);
    // Close is the button Enter presses; every button made by button() has autoDefault off.
    closebtn->setAutoDefault(true);
    closebtn->setDefault(true);
    auto* row = new QHBoxLayout;
    for (QPushButton* b : work) row->addWidget(b);
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(helpbtn);
    row->addWidget(closebtn);

    box->addSpacing(4);
    box->addLayout(prog);
    box->addSpacing(4);
    box->addLayout(row);
    // A fixed size constraint makes the dialog take its layout's size, so the user cannot resize
    // it.
    box->setSizeConstraint(QLayout::SetFixedSize);
    // page is kept as a pointer inside the lambda, so the text it points to must live as long as
    // the dialog.
    connect(helpbtn, &QPushButton::clicked, this, [page] { showhelp(page); });
    // Close accepts the dialog rather than rejecting it.
    connect(closebtn, &QPushButton::clicked, this, [this] { accept(); });
}

Cfilereq filereq(Cfilereq::kind_t kind, const char* filter, const QString& dir, const char* defext) {
    Cfilereq r;
    r.kind = kind;
    r.title = kind == Cfilereq::save ? "Save As" : "Open";
    r.filter = QString::fromUtf8(filter);
    r.dir = dir;
    r.defext = QString::fromUtf8(defext);
    return r;
}

std::string askfor(QWidget* parent, const Cfilereq& req, std::initializer_list<const char*> exts, const char* what,
                   const std::function<void()>& onok) {
    // An empty path means the request was cancelled, and it is returned unchanged without running
    // onok.
    std::string path = ss(askfile(parent, req));
    if (path.empty()) return path;
    // onok runs before the extension check, so it also runs when the file is then refused.
    if (onok) onok();
    const std::string ext = extof(path);
    // extof gives lower case without the dot, so exts must be written the same way: "Song.KAR"
    // gives "kar", which matches "kar".
    for (const char* e : exts)
        if (ext == e) return path;
    warnbox(std::string("You must select ") + what + " file\nPlease choose another file and try again",
            "Invalid file type");
    return {};
}

std::string firstdrop(const QStringList& paths) {
    if (paths.isEmpty()) return {};
    std::string p = ss(paths.front());
    // Paths shorter than 6 bytes or longer than maxpath bytes count as no drop.
    if (p.size() < 6 || p.size() > maxpath) return {};
    return p;
}

std::string extof(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "/a.b/song" gives "" and "/x/Song.KAR"
    // gives "kar". A name ending in '.' gives "".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return ss(qs(path.substr(dot + 1)).toLower());
}

void warnbox(const std::string& text, const char* caption) { plat::msgbox(text, caption, plat::mbicon::warning); }

QString timepair(double us, double totalus) { return qs(avitimetext(us, totalus)); }
