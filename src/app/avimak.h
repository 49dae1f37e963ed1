// The AVI maker: a karaoke song and a WAVE file to a lyrics video, made on a worker thread.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <QAbstractSpinBox>

#include "app/dlgkit.h"
#include "base/evlist.h"
#include "work/avijob.h"
#include "work/cdgmp4.h"
#include "work/mp3gjob.h"
#include "work/mp4job.h"

class QLabel;
class QProgressBar;
class QCheckBox;
class QRadioButton;

// The offset field: free text ("-1:05.50", "2.5"), stepped by 0.01 s with its arrows.
class Coffsetbox : public QAbstractSpinBox {
public:
    explicit Coffsetbox(QWidget* parent = nullptr);
    void stepBy(int steps) override;
    void settext(const QString& t) { lineEdit()->setText(t); }
    std::function<void(int)> stepped;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
};

class Cavimak : public Cworkdlg {
public:
    explicit Cavimak(QWidget* parent = nullptr);
    ~Cavimak() override;

    enum state_t { notready, ready, running };
    state_t state = notready;

    void dropfiles(const QStringList& paths) override;
    void browsesong();
    void browsewave();
    void browseavi();
    void startjob();
    void stopjob();
    void play();
    void setpal(bool on);
    // Video CD AVI (the AVI file) or HD MP4 (beside it, named like it with ".mp4").
    void sethd(bool on);
    std::string mp4path() const;
    // MP3+G: the MP3 and the CD+G graphics zipped beside the AVI file, named like it with ".zip".
    void setmp3g(bool on);
    std::string mp3gpath() const;
    // The file the chosen format writes: the current AVI's name with the format's extension.
    const char* outext() const;
    std::string outpath() const;
    // The offset of the edit box shown again within its limits (µs); the video length follows.
    void showoffset(double offset);
    double offsettext() const;

    bool pal = false;
    bool hd = false;
    bool mp3g = false;
    double dur = 0;    // the WAVE's length, µs
    double total = 0;  // the video's length, µs
    int32_t stopcode() const {
        return job     ? job->stopcode.load()
               : hdjob ? hdjob->stopcode.load()
               : cjob  ? cjob->stopcode.load()
               : gjob  ? gstop.load()
                       : stopnone;
    }
    // The current song is an MP3+G: its pictures and sound become the HD MP4, the only format here.
    bool frommp3g() const;

    QLineEdit* songedit = nullptr;
    QLineEdit* waveedit = nullptr;
    QLineEdit* aviedit = nullptr;
    QPushButton* songbrowse = nullptr;
    QPushButton* wavebrowse = nullptr;
    QPushButton* avibrowse = nullptr;
    QRadioButton* palbtn = nullptr;
    QRadioButton* ntscbtn = nullptr;
    QRadioButton* avibtn = nullptr;
    QRadioButton* mp4btn = nullptr;
    QRadioButton* mp3gbtn = nullptr;
    QCheckBox* fullhd = nullptr;
    Coffsetbox* offset = nullptr;
    QPushButton* startbtn = nullptr;
    QPushButton* stopbtn = nullptr;
    QPushButton* playbtn = nullptr;

protected:
    void done(int r) override;

private:
    void readiness();
    void updctl();
    void loadsong(const std::string& path);
    void setwave(const std::string& path);
    void setavi(const std::string& path);
    void showout();
    void afterfile(bool wavechanged);
    void onprogress(const Cworkstep& s);
    void onfinished(const Cworkend& e);

    Cevlist timeline;
    std::unique_ptr<Cavijob> job;
    std::unique_ptr<Cmp4job> hdjob;
    bool hdok = false;
    std::unique_ptr<Ccdgmp4> cjob;
    std::shared_ptr<const Csong> cjobsong;  // what cjob reads, kept while it runs
    bool cok = false;
    void startcdg();
    std::unique_ptr<Cmp3gjob> gjob;
    std::atomic<int32_t> gstop{stopnone};
    bool gok = false;
    void startmp3g();
    Cdlglis lis;
    std::thread worker;
};
