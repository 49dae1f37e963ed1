// The Recorder: the singer's take while the current song or WAVE file plays, with the lyrics if
// wanted; "&Close" makes the take the main window's WAVE file.
#pragma once
#include <memory>
#include <string>

#include "app/tooldlg.h"
#include "work/recorder.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class Ccalib;
class Clyrwnd;
class Cqtnotify;
class Csingcoach;

class Crecdlg : public Ctooldlg, private Creclis {
public:
    explicit Crecdlg(QWidget* parent = nullptr);
    ~Crecdlg() override;

    // The commands, as their controls run them.
    void start();
    void stop();
    void play();
    void browseplay();
    void browseout();
    void dropfiles(const QStringList& paths);
    void setkind(int k);
    void setlyrics(int mode);
    void updctl();
    // "Calibrate": the round trip of the wave devices measured and stored; the offset box adds ms by hand.
    void calibrate();
    void setoffset(int ms);
    // "Sing": the melody on a staff with the singer's pitch, and the take's score when it ends.
    void opensing();
    Csingcoach* singing() const { return sing.get(); }
    QPushButton* singbtn = nullptr;

    Crecorder& rec() { return *r; }
    Clyrwnd* lyrics() const { return lyr.get(); }
    int lyrmode = 0;

    QRadioButton* kindbtn[3] = {};  // "&None", "&Midi/Kar", "&Wave"
    QLineEdit* pbname = nullptr;
    QPushButton* pbbrowse = nullptr;
    QRadioButton* lyrbtn[3] = {};   // "Non&e", "No&rmal", "&Full-screen"
    QLineEdit* outname = nullptr;
    QPushButton* outbrowse = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* startbtn = nullptr;
    QPushButton* stopbtn = nullptr;
    QPushButton* playbtn = nullptr;
    QLabel* timetext = nullptr;
    QPushButton* helpbtn = nullptr;
    QPushButton* closebtn = nullptr;
    QPushButton* calbtn = nullptr;
    QSpinBox* offsetbox = nullptr;
    // A song's key and tempo (also while recording; remembered per song) and its guide melody.
    QSpinBox *keybox = nullptr, *tempobox = nullptr;
    QPushButton* keyreset = nullptr;
    QComboBox* guidebox = nullptr;
    void recallkey();
    // The input level, before and while recording: dB of full scale x 10 (-600..0), peak held, and
    // "Clip!" while the input clips.
    QProgressBar* levelbar = nullptr;
    QLabel* clipwarn = nullptr;
    // One line under the buttons: a take the sound moved ("Take out of time: ..."), said once.
    QLabel* status = nullptr;
    void showlevel();
    Ccalib* calibration() const { return cal.get(); }

    void accept() override;  // "&Close": the take is kept
    void reject() override;  // Esc and the window's close: it is not

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void position() override;
    void recorded() override;
    void stopped() override;
    void tellstalls();
    bool stallshown = false;
    void lyric(const Cevnode* n) override;

    void loadsong(const std::string& path);
    void loadwave(const std::string& path);
    void clearpos();
    void openlyrics();
    void closelyrics();
    void leave(bool keep);
    void calibrated();

    std::unique_ptr<Cqtnotify> note;
    std::unique_ptr<Crecorder> r;
    std::unique_ptr<Clyrwnd> lyr;
    std::unique_ptr<Ccalib> cal;
    std::unique_ptr<Csingcoach> sing;
    Cinmeter meter;
    bool montried = false;
};
