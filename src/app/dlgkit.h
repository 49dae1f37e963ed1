// What the production tools' dialogs share: file rows with their Browse buttons, the centred time
// label, the button row, the drop and file-type rules, and work reports handed to the window thread.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include <QLineEdit>
#include <QStringList>

#include "app/tooldlg.h"
#include "work/worklis.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

class Cworkdlg : public Ctooldlg {
public:
    explicit Cworkdlg(QWidget* parent = nullptr);

    // Dropped files as the window receives them; each tool applies its own rules.
    virtual void dropfiles(const QStringList& paths) = 0;

    // Runs fn later on the window thread; from any thread, never waits. A call still queued when
    // the dialog is destroyed is dropped.
    void post(std::function<void()> fn);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    // True while the close that is being handled came from the window's close box (system menu).
    bool sysclose = false;
};

// A dialog's listener of its work: everything the worker reports reaches the dialog's handlers on
// the window thread, and the worker never waits for it. Progress comes faster than a window
// repaints, so only the latest step is kept until the window has taken it. Boxes the work raises
// are shown by the window thread, over the dialog.
class Cpostlis : public Cworklis {
public:
    using stepfn = std::function<void(const Cworkstep&)>;
    using endfn = std::function<void(const Cworkend&)>;
    Cpostlis(Cworkdlg* dlg, stepfn onstep, endfn onend);
    void progress(const Cworkstep& s) override;
    void done(const Cworkend& e) override;
    void message(const plat::msgrequest& r) override;

private:
    Cworkdlg* dlg;
    stepfn onstep;
    endfn onend;
    std::mutex m;
    Cworkstep latest;
    bool pending = false;
};

// A read-only field for a file name, a push button that is never the default on its own.
QLineEdit* nameedit(QWidget* parent);
QPushButton* button(const char* text, QWidget* parent);
// A centred, sunken time text of constant height.
QLabel* timelabel(QWidget* parent);
QProgressBar* progressbar(int max, QWidget* parent);
// Adds a row "label  [name]  [button]" to a grid.
void filerow(QGridLayout* grid, int row, const char* label, QLineEdit* edit, QPushButton* btn);
// The bottom row: the work buttons on the left, Help and Close on the right; Close is the default.
QHBoxLayout* buttonrow(std::initializer_list<QPushButton*> work, QPushButton* help, QPushButton* close);

// The first dropped file when its path is 6 to 259 characters long, else empty.
std::string firstdrop(const QStringList& paths);
// The text after the last '.' of the name, lower case ("" without one).
std::string extof(const std::string& path);

void warnbox(const std::string& text, const char* caption);
QString timepair(double us, double totalus);  // "%02u:%02u / %02u:%02u"
