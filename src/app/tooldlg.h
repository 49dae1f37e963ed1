// Base of the production tools (converter, player, recorder, mixers, makers). While one is open the
// main window stays minimised; minimising the tool hides it, and restoring the application shows it.
#pragma once
#include <functional>
#include <memory>

#include <QDialog>
#include <QEvent>

class Ctooldlg : public QDialog {
public:
    explicit Ctooldlg(QWidget* parent = nullptr) : QDialog(parent) {
        setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    }

    // Runs the dialog modally; unlike exec(), hiding it does not end it.
    int run();

protected:
    void changeEvent(QEvent* e) override;
};

// The production tools plug into the main window's menu and toolbar by registering a maker from a
// static initialiser; a tool without one keeps its commands disabled.
enum class tool { midic, player, recorder, aumix, avi, mp3, mpeg, count };
using toolmaker = std::function<std::unique_ptr<Ctooldlg>()>;
bool regtool(tool t, toolmaker make);
const toolmaker& toolmakerfor(tool t);
