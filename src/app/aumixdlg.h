// The Audio Mixer tool: the window over the process-wide mixer (its slots outlive the window).
#pragma once
#include <memory>

#include <QAbstractSpinBox>

#include "app/tooldlg.h"
#include "work/mixer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class Cqtnotify;

// The mixer every Audio Mixer window shows, made with the application's settings.
Cmixer& audiomixer();

// An offset field: free text ("-1:30.25" or seconds), read when it loses focus or before a step;
// each arrow step moves by 0.01 s.
class Coffbox : public QAbstractSpinBox {
public:
    Coffbox(Cmixer& mix, int slot, QWidget* parent = nullptr);
    void stepBy(int steps) override;
    using QAbstractSpinBox::lineEdit;
    void showval();  // the slot's offset as text
    void commit();  // the text into the slot's offset, then shown again

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Cmixer& mix;
    int slot;
};

class Caumixdlg : public Ctooldlg {
public:
    explicit Caumixdlg(QWidget* parent = nullptr);
    ~Caumixdlg() override;

    // Enables the controls for the mixer's state.
    void updctl();
    // Shows every slot's file, offset and sliders, and the check boxes.
    void fill();
    void browse(int slot);
    void clearslot(int slot);
    void preview();
    void startmix();
    void play();
    void stop();
    void reset();
    void closeandhand();  // "&Close": stop, then the output becomes the main window's WAVE file

    QLineEdit* fileedit[nslots] = {};
    QPushButton* browsebtn[nslots] = {};
    QPushButton* clearbtn[nslots] = {};
    Coffbox* offset[nslots] = {};
    QSlider* volume[nslots] = {};
    QSlider* pan[nslots] = {};
    QPushButton *previewbtn = nullptr, *mixbtn = nullptr, *stopbtn = nullptr, *playbtn = nullptr;
    QPushButton *effectsbtn = nullptr, *resetbtn = nullptr, *helpbtn = nullptr, *closebtn = nullptr;
    QCheckBox *fxbox = nullptr, *trimbox = nullptr, *normbox = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* timetext = nullptr;

protected:
    void reject() override;

private:
    Cmixer& mix;
    std::unique_ptr<Cqtnotify> note;
    QTimer* timer = nullptr;
    void showprogress();
    void readchecks();
};
