// The Audio Mixer window: control states, the offset fields, a mix driven by its timer, the preview's
// live sliders, and the output handed to the main window on Close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include "app/app.h"
#include "app/aumixdlg.h"
#include "app/qtapp.h"
#include "app/tooldlg.h"
#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "platform/sysinfo.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

// LeakSanitizer reads this hook's text as its suppression list, so leaks reported inside
// libfontconfig.so do not fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Polls cond every 10 ms while QTest::qWait processes events, so the window's timers keep running.
// With the default 10000 ms that is at most 1000 waits, and cond is checked once more at the end
// so that a condition met on the last wait still counts.
bool until(const std::function<bool()>& cond, int ms = 10000) {
    for (int t = 0; t < ms && !cond(); t += 10) QTest::qWait(10);
    return cond();
}

class Aumix : public ::testing::Test {
protected:
    // The app's program folder and settings come from the fresh temporary folder, and the shared
    // mixer is reset, so no test inherits another test's files, settings or slots.
    void SetUp() override {
        qapp();
        theapp().progdir = dir.path();
        loadsettings(theapp().settings, dir.path());
        audiomixer().reset();
        // 2 × 44100 × 3 = 264600 samples, which the size check below reads as 3 s of 16-bit
        // two-channel sound.
        std::vector<int16_t> v(2 * 44100 * 3);
        // A sawtooth from -10000 up to 9950 (399 × 50 − 10000), repeating every 400 samples, stays
        // well inside int16_t.
        for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t((i % 400) * 50 - 10000);
        writefile(input, mkwav(Cwavspec(), v));
        // Save requests get the output path and every other request gets the input file, so the
        // Browse buttons pick files without a real dialog. The previous handler is kept for
        // TearDown.
        prev = setfiledlghandler([this](QWidget*, const Cfilereq& r) { return r.kind == Cfilereq::save ? qs(output) : qs(input); });
        dlg = std::make_unique<Caumixdlg>();
    }
    // The window is destroyed first, before the handler it may use is restored and before the
    // mixer and current wave are cleared for the next test.
    void TearDown() override {
        dlg.reset();
        setfiledlghandler(prev);
        audiomixer().reset();
        setcurwave("");
        theapp().wave.reset();
    }
    struct Cstate {
        bool browse, offset, volume, preview, mix, stop, play, checks, reset;
    };
    // Only slot 1's Browse, offset and volume are sampled, in the field order that the braced
    // lists given to expect follow.
    Cstate state() const {
        return {dlg->browsebtn[1]->isEnabled(), dlg->offset[1]->isEnabled(), dlg->volume[1]->isEnabled(),
                dlg->previewbtn->isEnabled(),   dlg->mixbtn->isEnabled(),    dlg->stopbtn->isEnabled(),
                dlg->playbtn->isEnabled(),      dlg->fxbox->isEnabled(),     dlg->resetbtn->isEnabled()};
    }
    // Each field is its own check, so a failure names the control and, through when, the step.
    void expect(const Cstate& want, const char* when) {
        Cstate s = state();
        EXPECT_EQ(s.browse, want.browse) << when;
        EXPECT_EQ(s.offset, want.offset) << when;
        EXPECT_EQ(s.volume, want.volume) << when;
        EXPECT_EQ(s.preview, want.preview) << when;
        EXPECT_EQ(s.mix, want.mix) << when;
        EXPECT_EQ(s.stop, want.stop) << when;
        EXPECT_EQ(s.play, want.play) << when;
        EXPECT_EQ(s.checks, want.checks) << when;
        EXPECT_EQ(s.reset, want.reset) << when;
    }
    Ctmpdir dir;
    // These initialisers call dir, so dir must stay declared before them.
    std::string input = dir.file("take.wav"), output = dir.file("mix.wav");
    filedlghandler prev;
    std::unique_ptr<Caumixdlg> dlg;
    Cmsgrec msgs;
};

TEST_F(Aumix, RegisteredAsATool) { EXPECT_TRUE(static_cast<bool>(toolmakerfor(tool::aumix))); }

TEST_F(Aumix, StatesFromChoosingToMixingAndClose) {
    EXPECT_EQ(dlg->windowTitle(), "Canzio - Audio Mixer");
    expect({true, true, true, false, false, false, false, false, true}, "nothing chosen");
    dlg->browsebtn[0]->click();
    expect({true, true, true, false, false, false, false, false, true}, "output only");
    dlg->browsebtn[1]->click();
    EXPECT_EQ(dlg->fileedit[1]->text(), qs(input));
    // One input gets volume 20. A second input makes both 10, and clearing it gives 20 back.
    EXPECT_EQ(dlg->volume[1]->value(), 20);
    expect({true, true, true, true, true, false, false, true, true}, "ready, no output file yet");
    dlg->browsebtn[2]->click();
    EXPECT_EQ(dlg->volume[1]->value(), 10);
    EXPECT_EQ(dlg->volume[2]->value(), 10);
    dlg->clearbtn[2]->click();
    EXPECT_EQ(dlg->volume[1]->value(), 20);
    EXPECT_TRUE(dlg->fileedit[2]->text().isEmpty());

    // With trimming and normalising off, the mix keeps the input's length: wavhdrlen plus 4 bytes
    // for each of 132300 frames.
    dlg->trimbox->setChecked(false);
    dlg->normbox->setChecked(false);
    dlg->mixbtn->click();
    expect({false, false, false, false, false, true, false, false, false}, "mixing");
    // The mix advances on the window's timer, so events must be processed until the mixer is ready
    // again.
    ASSERT_TRUE(until([&] { return audiomixer().state == Cmixer::ready; }));
    EXPECT_EQ(dlg->progress->value(), 100);
    expect({true, true, true, true, true, false, true, true, true}, "mixed");
    EXPECT_EQ(audiomixer().result, Cmixer::done);
    EXPECT_EQ(std::filesystem::file_size(output), wavhdrlen + 4 * 44100 * 3);

    // Close hands the mix to the app as its current wave: path, name and loaded file alike.
    dlg->closebtn->click();
    EXPECT_EQ(theapp().wavepath, output);
    EXPECT_EQ(theapp().wavename, "mix.wav");
    ASSERT_TRUE(theapp().wave);
    EXPECT_EQ(theapp().wave->name(), output);
}

TEST_F(Aumix, OffsetFieldsReadTextAndStep) {
    Coffbox* in1 = dlg->offset[1];
    Coffbox* sep = dlg->offset[0];
    // Offsets are kept in microseconds. "-1:30" is −90 s, or −90000000, shown back with two
    // decimals, and one step is 0.01 s.
    in1->lineEdit()->setText("-1:30");
    // Marking the text as modified stands for typing, so commit reads the text instead of keeping
    // the last value.
    in1->lineEdit()->setModified(true);
    in1->commit();
    EXPECT_DOUBLE_EQ(audiomixer().slot[1].offset, -90000000.0);
    EXPECT_EQ(in1->lineEdit()->text(), "-1:30.00");
    in1->stepBy(1);
    EXPECT_EQ(in1->lineEdit()->text(), "-1:29.99");

    // Typed and entered: taken, and the window stays open.
    dlg->show();
    in1->lineEdit()->selectAll();
    QTest::keyClicks(in1, "2.5");
    QTest::keyClick(in1, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(audiomixer().slot[1].offset, 2500000.0);
    EXPECT_EQ(in1->lineEdit()->text(), "2.50");
    EXPECT_TRUE(dlg->isVisible());

    // Typed, then stepped: the text is read first.
    sep->lineEdit()->setText("0.015");
    sep->lineEdit()->setModified(true);
    sep->stepBy(-1);
    EXPECT_DOUBLE_EQ(audiomixer().slot[0].offset, 5000.0);
    sep->stepBy(-1);  // the separator keeps its remainder below a step instead of going negative
    EXPECT_DOUBLE_EQ(audiomixer().slot[0].offset, 5000.0);
    // A negative separator is committed and shown as 0.00.
    sep->lineEdit()->setText("-4");
    sep->lineEdit()->setModified(true);
    sep->commit();
    EXPECT_EQ(sep->lineEdit()->text(), "0.00");
}

TEST_F(Aumix, PreviewHearsSliderChangesOrSaysTheDeviceIsBusy) {
    dlg->browsebtn[0]->click();
    dlg->browsebtn[1]->click();
    dlg->previewbtn->click();
    Cmixer& m = audiomixer();
    // Preview needs an audio device. Without one, the busy message is recorded and the controls
    // return to the ready state.
    if (m.state != Cmixer::previewing) {
        // No device to be had: the box, and the window is ready again.
        EXPECT_EQ(msgs.last(), mixmsg::devbusy);
        expect({true, true, true, true, true, false, false, true, true}, "device busy");
        return;
    }
    expect({false, false, true, false, false, true, false, false, false}, "previewing");
    // Volume 7 with pan at 10 gives a left gain of 0 and a right gain of 35, taken while the
    // preview runs.
    dlg->volume[1]->setValue(7);
    dlg->pan[1]->setValue(10);
    EXPECT_EQ(m.slot[1].lgain, 0);
    EXPECT_EQ(m.slot[1].rgain, 35);
    dlg->stopbtn->click();
    EXPECT_EQ(m.state, Cmixer::ready);
    // Stopping a preview writes no output file.
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
