// The MPEG converter: the current AVI file to an MPEG file through the console encoder.
#pragma once
#include <memory>
#include <string>

#include "app/dlgkit.h"
#include "work/mpegconv.h"


class Cmpgcnv : public Cworkdlg {
public:
    explicit Cmpgcnv(QWidget* parent = nullptr);
    ~Cmpgcnv() override;

    enum state_t { notready, ready, running };
    state_t state = notready;

    void dropfiles(const QStringList& paths) override;
    void browseinput();
    void browseoutput();
    void convert();
    void abortwork();
    void play();

    std::string outpath, outname;
    // How the last conversion ended, once its completion has reached the window.
    Cconresult last;

    QLineEdit* inedit = nullptr;
    QLineEdit* outedit = nullptr;
    QPushButton* inbrowse = nullptr;
    QPushButton* outbrowse = nullptr;
    QPushButton* convbtn = nullptr;
    QPushButton* abortbtn = nullptr;
    QPushButton* playbtn = nullptr;

protected:
    void done(int r) override;

private:
    void readiness();
    void updctl();
    void setinput(const std::string& path);
    void setoutput(const std::string& path);
    void oncompleted(const Cconresult& r);
    void clearprogress();

    bool closing = false;
    Cdlglis lis;
    std::unique_ptr<Cmpegconv> conv;
};
