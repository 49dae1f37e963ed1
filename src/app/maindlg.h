// The main window: the three current files, the menus and toolbar that open every tool.
#pragma once
#include <memory>
#include <string>

#include <QMainWindow>
#include <QStringList>

class QAction;
class Celidelabel;
class Ctooldlg;

class Cmaindlg : public QMainWindow {
public:
    explicit Cmaindlg(QWidget* parent = nullptr);
    ~Cmaindlg() override;

    enum cmd {
        cmdopen, cmdprops, cmdclear, cmdexit,
        cmdmidic, cmdplayer, cmdrecord, cmdaumix, cmdavi, cmdmp3, cmdmpeg,
        cmdoptions, cmdeffects, cmdmidimix,
        cmdhelpmain, cmdtutorial, cmdhelpmidic, cmdhelpplayer, cmdhelprecord, cmdhelpaumix,
        cmdhelpavi, cmdhelpmp3, cmdhelpmpeg, cmdabout, ncmd
    };
    QAction* action(cmd c) const { return acts[c]; }

    // File/Open after the dialog: the extension of path decides what it becomes.
    void openpath(const std::string& path);
    // Dropped files: only the first counts, and only a known extension.
    void dropfiles(const QStringList& paths);
    void clear();
    // Shows the names of the current files again (what a tool asks for after changing one).
    void refresh();

    // Minimises this window, runs the tool modally as the current tool, then comes back.
    int runtool(Ctooldlg* dlg);

    // A song with its own audio is read and its audio decoded on a worker (the status tells how far);
    // it becomes current when done. Opening anything else, Clear and closing give it up.
    bool opening() const { return op != nullptr; }

    QString songlabel() const;
    QString wavelabel() const;
    QString avilabel() const;
    QString status() const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void makeactions();
    void makemenus();
    void maketoolbar();
    void onopen();
    void loadsong(const std::string& path);
    void loadwave(const std::string& path);
    // A song with its own audio (an MP3+G too), on the worker.
    void loadaudiosong(const std::string& path);
    void cancelopen();
    void openprogress(unsigned gen, int pct);
    void openended(unsigned gen);
    void setavi(const std::string& path);
    void about();
    void setstatus(const QString& s);

    QAction* acts[ncmd] = {};
    Celidelabel* lblsong = nullptr;
    Celidelabel* lblwave = nullptr;
    Celidelabel* lblavi = nullptr;
    Celidelabel* lblstatus = nullptr;
    struct Copening;
    std::unique_ptr<Copening> op;
    unsigned opgen = 0;
};
