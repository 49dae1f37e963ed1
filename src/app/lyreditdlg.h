// Tools/Lyrics editor: the current song's melody as a piano roll with each syllable on its note and
// the lines beside it. A syllable is dragged onto another note; it is split, joined with the next, or
// starts a line; plain lyrics are placed as 'sync' places them; every step can be undone; the result
// is saved as a karaoke file.
#pragma once
#include <memory>
#include <string>

#include <QDialog>

#include "app/qtnotify.h"
#include "sync/lyredit.h"
#include "work/player.h"

class Cmidfil;

#include <QWidget>

class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class Clyreditdlg;

// The piano roll: notes as bars, each syllable above the note it starts on; press on a syllable and
// let go over another note to move it there.
class Croll : public QWidget {
public:
    explicit Croll(Clyreditdlg* dlg);
    void relayout();
    int xof(double us) const;
    double usof(int x) const;
    int yof(int key) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Clyreditdlg* dlg;
    int lo = 60, hi = 60, dragging = -1;
};

class Clyreditdlg : public QDialog, private Cplayer::Clis {
public:
    explicit Clyreditdlg(QWidget* parent = nullptr);
    ~Clyreditdlg() override;
    // False with a box when the song cannot be read.
    bool load(const std::string& path);
    // Writes the karaoke file; a box tells why when it fails.
    bool saveto(const std::string& path);
    void select(int syl);
    void refresh();
    // Plays from the selected syllable (else the start); the syllable sung lights.
    bool play();
    void stop();
    // Tap mode: the syllable after the selected one goes onto the note nearest to the playing time.
    bool tapnext();
    int lit = -1;  // the syllable being sung while playing

    Clyredit edit;
    int selected = -1;
    QListWidget* linelist = nullptr;
    Croll* roll = nullptr;
    QScrollArea* scroll = nullptr;
    QPushButton *placebtn = nullptr, *splitbtn = nullptr, *joinbtn = nullptr, *breakbtn = nullptr, *undobtn = nullptr,
                *savebtn = nullptr, *playbtn = nullptr;
    Cqtnotify notify{this};
    Cplayer player{&notify, this};

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void onplace();
    void onsave();
    void moved() override;
    void changed() override;
    std::unique_ptr<Cmidfil> playing;
};

// Puts Tools/Lyrics editor... at the end of the Tools menu.
void addlyreditmenu(QMenu* tools, QWidget* parent);
