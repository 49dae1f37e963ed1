// Tools/Lyrics editor: the current song's melody as a piano roll with each syllable on its note and
// the lines beside it. A syllable is dragged onto another note; it is split where the cursor stands
// in its text, joined with the next, or starts a line; a line break is dragged to another syllable;
// the song plays from any point with the syllables lighting as they are sung, and in tap mode the
// space bar puts the next syllable on the note heard; plain lyrics are placed as 'sync' places
// them; every step can be undone; the result is saved as a karaoke file.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "app/qtnotify.h"
#include "sync/lyredit.h"
#include "work/player.h"

class Cmidfil;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class Clyreditdlg;

// The piano roll. The ruler on top places the playhead; press on a syllable and let go over another
// note to move it there; the handles in the band below the notes are the line breaks, dragged onto
// another syllable.
class Croll : public QWidget {
public:
    explicit Croll(Clyreditdlg* dlg);
    void relayout();
    int xof(double us) const;
    double usof(int x) const;
    int yof(int key) const;
    // The band of the line-break handles.
    int handletop() const { return height() - handleh; }
    static constexpr int rulerh = 20, handleh = 18;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The syllable whose onset is nearest to x (within reach), -1 none.
    int sylat(int x, int within) const;
    Clyreditdlg* dlg;
    int lo = 60, hi = 60, keyh = 14;
    enum { none, syllable, linebreak, playhead } drag = none;
    int dragged = -1, dragx = 0;
};

class Clyreditdlg : public QDialog, private Cplayer::Clis {
public:
    explicit Clyreditdlg(QWidget* parent = nullptr);
    ~Clyreditdlg() override;
    // False with a box when the song cannot be read.
    bool load(const std::string& path);
    // Writes the karaoke file; a box tells why when it fails.
    bool saveto(const std::string& path);
    // The user chose a syllable (-1 none): the playhead goes a second before it and the next tap
    // places it.
    void select(int syl);
    void refresh();
    // Where play starts (µs); while playing, play goes on from there.
    void cue(double us);
    // Plays from the playhead; the syllable sung lights.
    bool play();
    void stop();
    bool playing() const { return player.state == plplaying; }
    // Tap mode, while playing: the next syllable onto the note nearest to what is heard.
    bool tapnext();
    // The syllables differ from the ones last saved (or opened).
    bool unsaved() const;
    // A step through the window: shows the result, or why it was refused.
    void stepped(bool ok, const char* refused);

    Clyredit edit;
    int selected = -1;
    int lit = -1;        // the syllable being sung while playing
    int nexttap = 0;     // the syllable the next tap places
    double cueat = 0;    // µs
    QListWidget* linelist = nullptr;
    Croll* roll = nullptr;
    QScrollArea* scroll = nullptr;
    QLineEdit* sylbox = nullptr;  // the selected syllable; its cursor is where Split splits
    QLabel* status = nullptr;
    QPushButton *playbtn = nullptr, *tapbtn = nullptr, *placebtn = nullptr, *splitbtn = nullptr, *joinbtn = nullptr,
                *breakbtn = nullptr, *undobtn = nullptr, *redobtn = nullptr, *savebtn = nullptr, *helpbtn = nullptr;
    Cqtnotify notify{this};
    Cplayer player{&notify, this};

public:
    void reject() override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void onsplit();
    void onplace();
    bool onsave();
    void showsel();
    void moved() override;
    void changed() override;
    std::unique_ptr<Cmidfil> song;  // what plays
    std::vector<Cplaced> saved;
    QTimer* ticker = nullptr;
};

// Puts Tools/Lyrics editor... at the end of the Tools menu.
void addlyreditmenu(QMenu* tools, QWidget* parent);
