// The Batch window: songs or folders, formats and an output folder; Start makes them all with the
// batch runner (each song in a worker process), a table shows each song's state, Stop ends the run
// leaving nothing half made, and the report opens with the desktop's program.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>

#include "work/batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableWidget;

class Cbatchdlg : public QDialog {
public:
    explicit Cbatchdlg(QWidget* parent = nullptr);
    ~Cbatchdlg() override;

    // For tests and the menu: what Start uses.
    void addinput(const std::string& path);
    void setoutdir(const std::string& dir);
    void setformats(const std::vector<std::string>& names);
    void setjobs(int n);
    // The workers' program (by default this one).
    void setprogram(std::string p) { program = std::move(p); }
    void start();
    void stop();
    bool running() const { return worker.joinable(); }
    const std::vector<Cbatchitem>& shown() const { return rows; }
    // The normalising the workers get, as options of 'canzio batch'.
    std::vector<std::string> normargs() const;
    std::string reportpath() const { return report; }
    // For tests: the Song column's text of a row, the songs to make, and the Add songs button.
    QString songcell(int row) const;
    QStringList inputs() const;
    void addsongs();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void onchange(size_t i, Cbatchitem it, int done, int failed, int left);
    void onend(bool ok, std::string why);
    void showrow(size_t i);
    void updctl();

    QListWidget* ins;
    QLineEdit* out;
    std::vector<QCheckBox*> fmts;
    QSpinBox* jobs;
    QComboBox* guide;  // the guide melody of every song: on, soft, off

public:
    QComboBox* norm;  // loudness (the default), peak, none

private:
    QTableWidget* table;
    QLabel* status;
    QPushButton *btnstart, *btnstop, *btnreport, *btnadd, *btnfolder, *btnremove;

    std::vector<Cbatchitem> items;  // the runner's, touched only by its thread while it runs
    std::vector<Cbatchitem> rows;   // what the window shows
    std::string report, program;
    std::atomic<bool> stopflag{false};
    std::thread worker;
    uint32_t started = 0;
};

// Adds "Batch..." to the Tools menu.
void addbatchmenu(QMenu* tools, QWidget* parent);
