// The settings dialogs: Options (bank, working folder, devices), Sound Effects and the MIDI mixer.
#pragma once
#include <array>
#include <string>

#include <QDialog>

#include "base/settings.h"
#include "midi/chaninfo.h"

class QComboBox;
class QDoubleSpinBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QLabel;

class Coptdlg : public QDialog {
public:
    Coptdlg(Csettings& s, std::string progdir, QWidget* parent = nullptr);
    void accept() override;

    QLineEdit* bankedit = nullptr;
    QLineEdit* workedit = nullptr;
    QComboBox* devlist[3] = {};  // wave output, wave input, MIDI output
    QCheckBox* dynbox = nullptr;  // "Classic dynamics"
    QComboBox* encbox = nullptr;  // "Encoding" of song text: "Automatic" first
    QComboBox* normlist = nullptr;     // normalising: peak, loudness
    QDoubleSpinBox* lufsbox = nullptr;  // the loudness target

private:
    Csettings& set;
    std::string progdir;
};

// The eleven effect sliders, in the order of the dialog.
enum effslider {
    effroom, effdamp, effrevamt, effchoramt, effmastervol, effcomplevel,
    effdlytime, effdlymod, effdlyfb, effspread, effdlyamt, neffslider
};
using effpositions = std::array<int, neffslider>;

// Slider positions for the settings, and the settings the positions stand for.
effpositions effpos(const Csettings& s);
void effapply(const effpositions& pos, Csettings& s);
int effmax(effslider which);
// What a slider position means, in that slider's units ("-6 dB", "250 ms", "40 %").
QString effvalue(effslider which, int pos);

class Ceffdlg : public QDialog {
public:
    explicit Ceffdlg(Csettings& s, QWidget* parent = nullptr);
    void accept() override;
    void fill();
    void defaults();

    QSlider* slider[neffslider] = {};
    QLabel* value[neffslider] = {};

private:
    Csettings& set;
};

// Gain in centibels to the slider position (0 at the top, +25 dB) and back.
inline int gainpos(int32_t gain) { return 5 - gain / 50; }
inline int32_t posgain(int pos) { return 250 - 50 * pos; }

class Cmixdlg : public QDialog {
public:
    explicit Cmixdlg(Cchaninfo& ci, QWidget* parent = nullptr);
    void accept() override;
    void fill();
    void solo(int ch);
    void reset();

    QLineEdit* name[nchan] = {};
    QSlider* gain[nchan] = {};
    QCheckBox* mute[nchan] = {};
    QPushButton* solobtn[nchan] = {};
    QPushButton* resetbtn = nullptr;
    int melody = -1;  // the channel of the sung melody, marked; -1 none

private:
    Cchaninfo& info;
};
