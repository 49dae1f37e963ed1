// The MIDI converter: the current song to the current WAVE file, with tempo, transposition and
// normalising, on a worker thread; the result can be played.
#pragma once
#include <memory>
#include <string>

#include "app/dlgkit.h"
#include "midi/chaninfo.h"
#include "work/midconv.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;
class Cwaveplay;

class Cmidcnv : public Cworkdlg {
public:
    explicit Cmidcnv(QWidget* parent = nullptr);
    ~Cmidcnv() override;

    enum state_t { missing, ready, converting, playing };
    state_t state = missing;

    void dropfiles(const QStringList& paths) override;
    void browsesong();
    void browsewave();
    void convert();
    void abortwork();
    void play();
    void defaults();

    // Slower at most 900 %, Faster below 100 % (a tempo made 100 % faster would be zero).
    static constexpr int maxslower = 900, maxfaster = 99, maxtranspose = 48;

    QLineEdit* songedit = nullptr;
    QLineEdit* waveedit = nullptr;
    QPushButton* songbrowse = nullptr;
    QPushButton* wavebrowse = nullptr;
    QRadioButton* slower = nullptr;
    QRadioButton* faster = nullptr;
    QSpinBox* tempo = nullptr;
    QRadioButton* higher = nullptr;
    QRadioButton* lower = nullptr;
    QSpinBox* transp = nullptr;
    QCheckBox* verbose = nullptr;
    QCheckBox* norm = nullptr;
    QComboBox* guide = nullptr;  // the guide melody: on, soft, off
    QPushButton* convbtn = nullptr;
    QPushButton* abortbtn = nullptr;
    QPushButton* playbtn = nullptr;
    QPushButton* defbtn = nullptr;

    Cmidconv conv;

protected:
    void done(int r) override;

private:
    void loadsong(const std::string& path);
    void setwave(const std::string& path);
    void readiness();
    void updctl();
    void settoctl();
    void ctltoset();
    void onfaster();
    void onprogress(const Cworkstep& s);
    void oncompleted();
    void stopplay();

    bool closereq = false;
    Cchaninfo guided;  // the MIDI mixer's table with the guide melody as chosen, for one conversion
    Cdlglis lis;
    std::unique_ptr<Cwaveplay> player;
};
