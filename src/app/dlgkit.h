// What the production tools' dialogs share: file rows with their Browse buttons, the centred time
// label, the button row, the drop and file-type rules, and work reports handed to the window thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QStringList>

#include "app/app.h"
#include "app/qtnotify.h"
#include "app/tooldlg.h"
#include "work/worklis.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Cwaveplay;

class Cworkdlg : public Ctooldlg {
public:
    explicit Cworkdlg(QWidget* parent = nullptr);

    // Dropped files as the window receives them; each tool applies its own rules.
    virtual void dropfiles(const QStringList& paths) = 0;

    // The lower part every tool has: the progress bar beside the time text, then the work buttons
    // on the left and Help and Close on the right.
    QProgressBar* bar = nullptr;
    QLabel* timetext = nullptr;
    QPushButton* helpbtn = nullptr;
    QPushButton* closebtn = nullptr;

protected:
    // A WAVE player whose position shows in the bar and the time text; ended runs at the file's end.
    std::unique_ptr<Cwaveplay> makeplayer(std::function<void()> ended);
    // Adds that part to box and makes the layout fixed: Help opens page, Close (the default button) accepts.
    // Where Convert has Alt+C, Close takes Alt+L, so that both keys press their button at once.
    void addbottom(QVBoxLayout* box, int barmax, std::initializer_list<QPushButton*> work, const char* closetext,
                   const char* page);
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // True while the close that is being handled came from the window's close box (system menu).
    bool sysclose = false;
};

// A dialog's listener of its work: the work reports to work() on its own thread, and the reports
// run the dialog's handlers on the window thread, in order, the worker never waiting for them.
// Boxes the work raises are shown by the window thread.
class Cdlglis : public Cworklis {
public:
    using stepfn = std::function<void(const Cworkstep&)>;
    using endfn = std::function<void(const Cworkend&)>;
    Cdlglis(QObject* dlg, stepfn onstep, endfn onend);
    Cworklis* work() { return &queued; }
    void progress(const Cworkstep& s) override;
    void done(const Cworkend& e) override;

private:
    Cqtnotify note;
    Cpostlis queued;
    stepfn onstep;
    endfn onend;
};

// A push button that is never the default on its own.
QPushButton* button(const char* text, QWidget* parent);
// A titled group of rows "label  [file name]  [Browse]" (no label when it is null); it makes the
// read-only name fields and the buttons.
struct Cfilerow {
    const char* label;
    QLineEdit** edit;
    QPushButton** browse;
    const char* text;
};
QGroupBox* filebox(QWidget* parent, const char* title, std::initializer_list<Cfilerow> rows);

// An open ("Open") or save ("Save As") request.
Cfilereq filereq(Cfilereq::kind_t kind, const char* filter, const QString& dir = QString(), const char* defext = "");

// Asks for a file. On OK onok runs (may be empty); a name whose extension is none of exts then gets
// the tool's box "You must select <what> file..." titled "Invalid file type". Empty when cancelled
// or refused.
std::string askfor(QWidget* parent, const Cfilereq& req, std::initializer_list<const char*> exts, const char* what,
                   const std::function<void()>& onok = {});

// The first dropped file when its path is 6 to 259 characters long, else empty.
std::string firstdrop(const QStringList& paths);
// The text after the last '.' of the name, lower case ("" without one).
std::string extof(const std::string& path);

void warnbox(const std::string& text, const char* caption);
QString timepair(double us, double totalus);  // "%02u:%02u / %02u:%02u"
