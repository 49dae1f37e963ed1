// Base of the production tools (converter, player, recorder, mixers, makers). While one is open the
// main window stays minimised; minimising the tool hides it, and restoring the application shows it.
#pragma once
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
