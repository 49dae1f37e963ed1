// The Batch window: a run to its end shown in the table with its report, and Stop leaving nothing
// half made.
#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "app/batchdlg.h"
#include "qtapp.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fs = std::filesystem;

namespace {

void song(const std::string& path, uint32_t seconds) {
    Cmidiwriter w;
    w.track();
    w.tempo(0, 500000);
    w.program(0, 0, 0);
    w.noteon(0, 0, 60, 100);
    w.noteoff(960 * seconds, 0, 60);
    w.endtrack();
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(w.save(path));
}

void pump(int ms) {
    for (int t = 0; t < ms; t += 10) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool waitend(Cbatchdlg& d, int ms) {
    for (int t = 0; t < ms && d.running(); t += 20) pump(20);
    return !d.running();
}

class BatchDlg : public ::testing::Test {
protected:
    void SetUp() override {
        qapp();
        canzio = std::string(CANZIO_BINDIR) + "/canzio";
        std::string bank = datafile("PolyMeilex__OxiSynth/testdata__sin.sf2");
        if (access(canzio.c_str(), X_OK) != 0 || access(bank.c_str(), R_OK) != 0)
            GTEST_SKIP() << "canzio or the test data is missing";
        theapp().settings.bankpath = bank;
        theapp().settings.bankcsf = false;
    }
    std::string canzio;
    Ctmpdir dir;
};

TEST_F(BatchDlg, RunsToTheEndAndStops) {
    song(dir.file("lib/a.mid"), 2);
    song(dir.file("lib/sub/b.kar"), 3);
    {
        Cbatchdlg d;
        d.setprogram(canzio);
        d.addinput(dir.file("lib"));
        d.setoutdir(dir.file("out"));
        d.setformats({"wav"});
        d.setjobs(2);
        // A library comes out at one loudness unless the window is told otherwise.
        EXPECT_EQ(d.normargs(), (std::vector<std::string>{"--normalize", "loudness=-16"}));
        d.norm->setCurrentIndex(2);
        EXPECT_EQ(d.normargs(), (std::vector<std::string>{"--no-normalize"}));
        d.norm->setCurrentIndex(0);
        d.start();
        EXPECT_FALSE(d.norm->isEnabled());
        ASSERT_TRUE(waitend(d, 60000));
        ASSERT_EQ(d.shown().size(), 2u);
        for (const auto& it : d.shown()) EXPECT_EQ(it.st, Cbatchitem::ok) << it.song << ": " << it.msg;
        EXPECT_TRUE(fs::exists(dir.file("out/a.wav")));
        EXPECT_TRUE(fs::exists(dir.file("out/sub/b.wav")));
        EXPECT_EQ(d.reportpath(), dir.file("out/canzio-batch.tsv"));
        EXPECT_TRUE(fs::exists(d.reportpath()));
        // The Song column names the song, not the folder all of them share.
        std::set<QString> names = {d.songcell(0), d.songcell(1)};
        EXPECT_EQ(names, (std::set<QString>{"a.mid", "b.kar"}));
    }
    {
        // Several songs from one file dialog (chosen, or typed as "a.kar" "b.kar") are all added.
        filedlghandler prev = setfiledlghandler([&](QWidget*, const Cfilereq& r) {
            EXPECT_EQ(r.kind, Cfilereq::openmany);
            return QString::fromStdString(dir.file("lib/a.mid") + "\n" + dir.file("lib/sub/b.kar"));
        });
        Cbatchdlg d;
        d.addsongs();
        setfiledlghandler(prev);
        EXPECT_EQ(d.inputs().size(), 2);
    }
    {
        // Nine hours: Stop comes long before its end.
        song(dir.file("long/c.mid"), 9 * 3600);
        Cbatchdlg d;
        d.setprogram(canzio);
        d.addinput(dir.file("long"));
        d.setoutdir(dir.file("out2"));
        d.setformats({"wav", "mp3"});
        d.start();
        pump(1500);
        ASSERT_TRUE(d.running());
        d.stop();
        ASSERT_TRUE(waitend(d, 10000));
        ASSERT_EQ(d.shown().size(), 1u);
        EXPECT_EQ(d.shown()[0].st, Cbatchitem::stopped);
        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.file("out2")))
            files += e.path().filename() != "canzio-batch.tsv";
        EXPECT_EQ(files, 0u);  // not even a hidden temporary
    }
}

}  // namespace
