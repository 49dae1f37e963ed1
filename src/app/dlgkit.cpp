#include "app/dlgkit.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include "app/app.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "work/avijob.h"

Cworkdlg::Cworkdlg(QWidget* parent) : Ctooldlg(parent) {}

void Cworkdlg::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void Cworkdlg::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void Cworkdlg::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    e->acceptProposedAction();
    dropfiles(paths);
}

void Cworkdlg::closeEvent(QCloseEvent* e) {
    sysclose = true;
    Ctooldlg::closeEvent(e);
    sysclose = false;
}

Cpostlis::Cpostlis(Cworkdlg* d, stepfn s, endfn e) : dlg(d), onstep(std::move(s)), onend(std::move(e)) {}

void Cpostlis::progress(const Cworkstep& s) {
    {
        std::lock_guard<std::mutex> lk(m);
        latest = s;
        if (pending) return;
        pending = true;
    }
    dlg->post([this] {
        Cworkstep s;
        {
            std::lock_guard<std::mutex> lk(m);
            s = latest;
            pending = false;
        }
        if (onstep) onstep(s);
    });
}

void Cpostlis::done(const Cworkend& e) {
    dlg->post([this, e] {
        if (onend) onend(e);
    });
}

void Cpostlis::message(const plat::msgrequest& r) {
    dlg->post([r] { plat::showmsg(r); });
}

QLineEdit* nameedit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 36);
    return e;
}

QPushButton* button(const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setAutoDefault(false);
    return b;
}

QLabel* timelabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance("00:00 / 00:00") + 24);
    l->setMinimumHeight(l->fontMetrics().height() + 6);
    return l;
}

QProgressBar* progressbar(int max, QWidget* parent) {
    auto* p = new QProgressBar(parent);
    p->setRange(0, max);
    p->setValue(0);
    p->setTextVisible(false);
    return p;
}

void filerow(QGridLayout* grid, int row, const char* label, QLineEdit* edit, QPushButton* btn) {
    auto* l = new QLabel(QString::fromUtf8(label));
    grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(edit, row, 1);
    grid->addWidget(btn, row, 2);
    grid->setColumnStretch(1, 1);
}

QHBoxLayout* buttonrow(std::initializer_list<QPushButton*> work, QPushButton* help, QPushButton* close) {
    auto* row = new QHBoxLayout;
    for (QPushButton* b : work) row->addWidget(b);
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(help);
    row->addWidget(close);
    close->setAutoDefault(true);
    close->setDefault(true);
    return row;
}

std::string firstdrop(const QStringList& paths) {
    if (paths.isEmpty()) return {};
    std::string p = ss(paths.front());
    if (p.size() < 6 || p.size() > maxpath) return {};
    return p;
}

std::string extof(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return ss(qs(path.substr(dot + 1)).toLower());
}

void warnbox(const std::string& text, const char* caption) { plat::msgbox(text, caption, plat::mbicon::warning); }

QString timepair(double us, double totalus) { return qs(avitimetext(us, totalus)); }
