// "Canzio - File player": the current song on the MIDI output or the current WAVE file on the wave
// output, with the lyrics beside it. The play-back itself is Cplayer's; this window shows it.
#pragma once
#include <memory>
#include <string>

#include "app/qtnotify.h"
#include "app/tooldlg.h"
#include "work/player.h"

class QComboBox;
class QGroupBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class Clyrwnd;
struct Ccdgdec;
class Csingcoach;

class Cplaydlg : public Ctooldlg, private Cplayer::Clis {
public:
    explicit Cplaydlg(QWidget* parent = nullptr);
    ~Cplaydlg() override;

    // Browse's outcome and a drop, as the window handles them (tests call them directly).
    void loadfile(const std::string& path);
    void dropfiles(const QStringList& paths);

    Cplayer& player() { return ply; }
    Clyrwnd* lyrics() const { return lyr.get(); }
    QString statetext() const;

    QRadioButton *radmidi, *radwave;
    QLineEdit* name;
    QPushButton* browse;
    QRadioButton* radlyr[3];
    QSlider* bar;
    QPushButton *btnplay, *btnpause, *btnstop, *btnhelp, *btnclose;
    QLabel* txtstate;
    // "Sing": the melody on a staff as it plays, to practise (nothing is scored).
    QPushButton* btnsing;
    Csingcoach* singing() const { return sing.get(); }
    // Key and tempo of the play-back, changed also while it plays, and the guide melody.
    QSpinBox *keybox, *tempobox;
    QPushButton* btnreset;
    QComboBox* guidebox;

    void reject() override;  // Esc and "&Close"

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    // + and - the key, [ and ] the tempo
    void keyPressEvent(QKeyEvent* e) override;
    bool takekey(QKeyEvent* e);

private:
    void onbrowse();
    void loadsong(const std::string& path);
    void loadwave(const std::string& path);
    void afterload();
    void updctl();
    void updtxt();
    void updbar();
    void ending(bool sysclose);
    // The file of the mode: its key and tempo of last time are offered; a change is kept for it.
    std::string curpath() const;
    void recall();
    void keep();
    void showkey();

    void changed() override;
    void moved() override;
    void lyropen(double start, bool timed) override;
    void lyrclose() override;
    void lyrsyll(const Cevnode* node) override;

    Cqtnotify notify{this};
    Cplayer ply;
    std::unique_ptr<Clyrwnd> lyr;
    std::shared_ptr<Ccdgdec> cdgdec;  // an MP3+G's pictures as far as decoded, between its windows
    std::unique_ptr<Csingcoach> sing;
    bool setting = false;  // the bar is being moved by the program, not the user
    QTimer* ticker;        // the time and bar while playing, between the player's own notices
};
