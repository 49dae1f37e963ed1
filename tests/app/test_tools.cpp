// The production tools' dialogs: their states, file rules and messages, work reported from worker
// threads, closing while working, and the whole chain from a song to an MPEG driven through them.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>

#include "../video/fftools.h"
#include "app/app.h"
#include "app/aumixdlg.h"
#include "app/avimak.h"
#include "app/lyrwnd.h"
#include "app/maindlg.h"
#include "app/midcnv.h"
#include "app/mp3cnv.h"
#include "app/mpgcnv.h"
#include "app/playdlg.h"
#include "app/propdlg.h"
#include "app/qtapp.h"
#include "app/recdlg.h"
#include "audio/loudness.h"
#include "audio/wavfil.h"
#include "midi/midfil.h"
#include "platform/pcm.h"
#include "platform/sysinfo.h"
#include "support/midiwriter.h"
#include "support/msgrec.h"
#include "support/sf2writer.h"
#include "support/tmpdir.h"
#include "song/mp3gfix.h"
#include "synth/synth.h"
#include "video/aviwr.h"

// Fontconfig, under Qt's font database, keeps its caches until exit; LeakSanitizer would blame every test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Runs the window thread's events until done() holds or the time is up.
bool pump(const std::function<bool()>& done, int ms = 20000) { return qtwait(done, ms); }

// A song of a few seconds: notes on one channel and lyrics as karaoke text events.
bool writekar(const std::string& path, int seconds = 3) {
    // Each note lasts 480 ticks. The converter test reads a 3-second song from the six notes
    // written for the default, so at the tempo set below 480 ticks make half a second.
    Cmidiwriter w(480, 1);
    w.track();
    // A text event at time 0 that begins with "@T", which karaoke files use for the song's title.
    w.text(0, "@TTest song");
    // 500000 µs per quarter note is 120 beats a minute.
    w.tempo(0, 500000);
    // Program 0 on channel 0, the channel every note below is on.
    w.program(0, 0, 0);
    // In karaoke text a leading backslash starts a new paragraph and a slash a new line. A
    // syllable without a trailing blank joins the next one, as "\Hel" and "lo " make one word.
    const char* words[] = {"\\Hel", "lo ", "/world ", "and ", "you"};
    // Two syllables and notes per second. The five words repeat, so a longer song cycles through
    // them.
    for (int i = 0; i < seconds * 2; ++i) {
        w.text(0, words[i % 5]);
        // Delta 0, so each note starts together with its syllable. Keys climb a semitone a note
        // from middle C (60) and wrap after twelve.
        w.noteon(0, 0, static_cast<uint8_t>(60 + i % 12), 100);
        // The note-off 480 ticks later also carries the delay before the next text event, so the
        // notes play back to back with no rest.
        w.noteoff(480, 0, static_cast<uint8_t>(60 + i % 12));
    }
    w.endtrack();
    // Returns the writer's save result so callers can assert on it.
    return w.save(path);
}

// A 44.1 kHz stereo WAVE of a sine at the given peak.
bool writewave(const std::string& path, double seconds, int16_t peak = 8000) {
    // The frame count below assumes the 44.1 kHz stereo format the heading names.
    Cwavfil w(path);
    w.setfmt();
    // Failing to open for writing is the only failure this reports; callers assert on it.
    if (!w.openwr()) return false;
    // A count of frames, truncated: 0.1 s gives 4410 frames, and 0 gives a WAVE with no frames,
    // which the playing test relies on.
    const int n = static_cast<int>(seconds * 44100);
    for (int i = 0; i < n; ++i) {
        // 441 Hz at 44100 Hz is exactly 100 samples a cycle. lround keeps each value within ±peak,
        // and both channels get the same value.
        auto v = static_cast<int16_t>(std::lround(peak * std::sin(i * 2 * M_PI * 441 / 44100.0)));
        w.putfrm(v, v);
    }
    w.closewr(false, 0);
    return true;
}

// An AVI whose header alone says how long it is (frames at 30000/1001 per second).
bool writeavihead(const std::string& path, uint32_t frames) {
    // Zero-filled to 44 bytes past avimovipos, so every field not set below reads as zero,
    // including the RIFF and list sizes.
    std::vector<unsigned char> b(avimovipos + 44, 0);
    // Copies exactly four characters, so each tag must be four long, as "AVI " is with its blank.
    auto put = [&](size_t at, const char* s) { std::memcpy(&b[at], s, 4); };
    // Little-endian, as RIFF needs: 1001 becomes the bytes E9 03 00 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // A RIFF form of type "AVI " holding the hdrl list and its avih header, with a stream header
    // chunk placed at offset 100.
    put(0, "RIFF"), put(8, "AVI "), put(12, "LIST"), put(20, "hdrl"), put(24, "avih"), put(100, "strh");
    // In the stream header, offsets 28, 32 and 40 hold the scale, the rate and the length.
    // 30000/1001 is about 29.97 frames a second, so 1500 frames last 50.05 s and 300 frames last
    // 10.01 s.
    put32(100 + 28, 1001), put32(100 + 32, 30000), put32(100 + 40, frames);
    return writefile(path, b);
}

// Console encoders that say what the test wants: FAKE_OUT is printed, then the program waits
// FAKE_SLEEP seconds and ends with FAKE_RC.
void writefakes(const std::string& dir) {
    // printf's %b turns backslash escapes in FAKE_OUT into characters, so a test can pass "\\n"
    // for a newline. A % in FAKE_OUT is printed as it is, because it is the argument, not the
    // format. An unset sleep or exit code means 0.
    const std::string script = "#!/bin/sh\nprintf '%b' \"$FAKE_OUT\"\nsleep ${FAKE_SLEEP:-0}\nexit ${FAKE_RC:-0}\n";
    // Both program names get the same script, so whichever one a tool starts prints only what
    // fake() last set.
    for (const char* name : {"/DIDIvova", "/RU3Zevor"}) {
        writefile(dir + name, script);
        // Executable by everyone and writable by the owner; the tools could not start the scripts
        // without the execute bits.
        chmod((dir + name).c_str(), 0755);
    }
}

// The script reads these variables when it starts, so fake() must come before the run it is meant
// for. They stay set for later tests in the process, which is why SetUp calls fake("").
void fake(const char* out, int sleep = 0, int rc = 0) {
    setenv("FAKE_OUT", out, 1);
    setenv("FAKE_SLEEP", std::to_string(sleep).c_str(), 1);
    setenv("FAKE_RC", std::to_string(rc).c_str(), 1);
}

// Answers the file dialogs in order with the paths given.
class Canswers {
public:
    // Answers are taken from the front in the order given. Once they run out the handler returns
    // an empty string. Every request is recorded in asked either way.
    explicit Canswers(std::vector<std::string> paths) : left(paths.begin(), paths.end()) {
        // The handler captures this, so a Canswers must stay where it was built. The handler that
        // was in place before is kept so it can be put back.
        prev = setfiledlghandler([this](QWidget*, const Cfilereq& r) {
            asked.push_back(r);
            if (left.empty()) return QString();
            QString p = qs(left.front());
            left.pop_front();
            return p;
        });
    }
    // Puts back the earlier handler, so answers left over never reach dialogs opened after this
    // object is gone.
    ~Canswers() { setfiledlghandler(prev); }
    // Each file request in the order made, for checks on its folder, filter, default extension and
    // kind.
    std::vector<Cfilereq> asked;

private:
    std::deque<std::string> left;
    filedlghandler prev;
};

// A fresh program folder with fake encoders, a tiny bank and the working folder; the application's
// current files are emptied afterwards.
class Tools : public ::testing::Test {
protected:
    // The program folder and the working folder are both the temporary folder, so the tools start
    // the scripts written there.
    void SetUp() override {
        Capp& a = appin(dir.path());
        // Each test starts from the converter defaults; TearDown restores them, so options one
        // test sets never reach the next.
        converterdefaults(a.settings);
        a.settings.workdir = dir.path();
        // A looped constant sample, so every note sounds.
        Csf2writer w = Csf2writer::simple(std::vector<int16_t>(2000, 4000));
        // The loop runs from sample 100 to 1900 of the 2000, inside the data, so a held note keeps
        // sounding.
        w.samples[0].lpstart = 100;
        w.samples[0].lpend = 1900;
        w.insts[0].zones[0].push_back({54, 1});
        auto bytes = w.build();
        a.settings.bankpath = dir.file("bank.sf2");
        a.settings.bankcsf = false;
        // The bytes from build() are copied into the unsigned char vector that writefile takes.
        writefile(a.settings.bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        writefakes(dir.path());
        // Clears FAKE_OUT, FAKE_SLEEP and FAKE_RC left by an earlier test, so the scripts print
        // nothing and end with 0 until a test says otherwise.
        fake("");
    }
    void TearDown() override {
        // Also called inside tests to start each case with no current files.
        Capp& a = theapp();
        a.song.reset(), a.wave.reset(), a.mp3g.reset();
        a.songpath.clear(), a.songname.clear(), a.wavepath.clear(), a.wavename.clear();
        a.avipath.clear(), a.aviname.clear();
        converterdefaults(a.settings);
    }
    // EXPECT, not ASSERT: a failed write is recorded, and the path is still returned for the
    // caller to use.
    std::string kar(const std::string& name, int seconds = 3) {
        std::string p = dir.file(name);
        EXPECT_TRUE(writekar(p, seconds));
        return p;
    }
    // Built before SetUp runs, so dir.path() is ready there. Every file a test makes lives in it.
    Ctmpdir dir;
};

// Sets flag when the dialog finishes, whatever the result. The dialog is the connection's context,
// so the connection ends with it. flag is captured by reference and must outlive the dialog. The
// return value is always true.
bool finished(QDialog& d, bool& flag) {
    QObject::connect(&d, &QDialog::finished, &d, [&flag] { flag = true; });
    return true;
}

}  // namespace

// --- MIDI converter

TEST_F(Tools, ConverterComposesTheWaveAndFollowsItsStates) {
    // Made before the dialogs, so boxes raised while they are built are recorded too.
    Cmsgrec rec;
    {
        // With no current song the dialog starts in the missing state, and only Browse is usable.
        Cmidcnv dlg;
        EXPECT_EQ(dlg.windowTitle(), "Canzio - MIDI converter");
        EXPECT_EQ(dlg.state, Cmidcnv::missing);
        EXPECT_FALSE(dlg.convbtn->isEnabled());
        EXPECT_FALSE(dlg.abortbtn->isEnabled());
        EXPECT_FALSE(dlg.playbtn->isEnabled());
        EXPECT_TRUE(dlg.songbrowse->isEnabled());
        EXPECT_TRUE(dlg.norm->isChecked());
        EXPECT_FALSE(dlg.verbose->isChecked());
    }
    std::string song = kar("My.Song.kar");
    ASSERT_TRUE(setcursong(song));
    Cmidcnv dlg;
    // Only the last extension is replaced: My.Song.kar gives My.Song.wav in the same folder.
    EXPECT_EQ(theapp().wavepath, dir.file("My.Song.wav"));
    EXPECT_EQ(dlg.waveedit->text(), "My.Song.wav");
    EXPECT_EQ(dlg.songedit->text(), "My.Song.kar");
    EXPECT_EQ(dlg.state, Cmidcnv::ready);
    EXPECT_TRUE(dlg.convbtn->isEnabled());
    EXPECT_FALSE(dlg.playbtn->isEnabled());  // nothing written yet

    // convert returns while the work runs on, so these states are the ones shown during a
    // conversion.
    dlg.convert();
    EXPECT_EQ(dlg.state, Cmidcnv::converting);
    EXPECT_FALSE(dlg.convbtn->isEnabled());
    EXPECT_TRUE(dlg.abortbtn->isEnabled());
    EXPECT_FALSE(dlg.songbrowse->isEnabled());
    EXPECT_FALSE(dlg.tempo->isEnabled());
    EXPECT_FALSE(dlg.acceptDrops());
    // Waits for the dialog to be ready again and for the worker to have stopped.
    ASSERT_TRUE(pump([&] { return dlg.state == Cmidcnv::ready && !dlg.conv.running(); }));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    // The norm box is checked by default, so the WAVE comes out normalised.
    EXPECT_EQ(dlg.conv.result, Cmidconv::normalized);
    EXPECT_TRUE(dlg.playbtn->isEnabled());
    EXPECT_TRUE(dlg.acceptDrops());
    // The 3-second song shows 00:03 on both sides once the bar is full.
    EXPECT_EQ(dlg.bar->value(), 100);
    EXPECT_EQ(dlg.timetext->text(), "00:03 / 00:03");
}

TEST_F(Tools, ConverterResultCheckByPeak) {
    struct Case {
        int16_t peak;
        bool norm;
        Cmidconv::outcome want;
        int32_t after;  // the file's peak afterwards
        const char* caption;
    };
    // Normalising brings the peak to full scale short of the true-peak ceiling (-0.3 dBTP): it
    // lowers a file at full scale.
    const int32_t held = int32_t(32767 * std::pow(10.0, peakceil / 20));
    // 3276 is a tenth of full scale, -20 dB, which matches "by 20 dB" in the advice. A peak of 0
    // is silence even with normalising on.
    const Case cases[] = {
        {16383, true, Cmidconv::normalized, held, nullptr},
        {32767, true, Cmidconv::normalized, held, nullptr},
        {32767, false, Cmidconv::leftalone, 32767, nullptr},
        {3276, false, Cmidconv::advised, 3276, "Adjust Master Volume"},
        {0, true, Cmidconv::silent, 0, "WAVE file empty"},
    };
    // One dialog serves every case. Only conv.check is called, and no conversion runs.
    Cmidcnv dlg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        // TearDown's defaults put the flag back afterwards.
        theapp().settings.normflag = c.norm;
        std::string p = dir.file("peak.wav");
        Cwavfil w(p);
        w.setfmt();
        ASSERT_TRUE(w.openwr());
        // 1000 frames that alternate between +peak and -peak on the left, with 0 on the right.
        for (int i = 0; i < 1000; ++i) w.putfrm(static_cast<int16_t>(i % 2 ? c.peak : -c.peak), 0);
        w.closewr(false, 0);
        // A recorder per case, so the box counts are for this case only.
        Cmsgrec rec;
        // check works on the file through w, and rewrites it when it normalises.
        dlg.conv.check(w);
        EXPECT_EQ(dlg.conv.result, c.want);
        if (c.caption) {
            ASSERT_EQ(rec.boxes.size(), 1u);
            EXPECT_EQ(rec.boxes[0].caption, c.caption);
            EXPECT_EQ(rec.boxes[0].icon, plat::mbicon::warning);
        } else {
            EXPECT_TRUE(rec.boxes.empty()) << rec.last();
        }
        if (c.want == Cmidconv::advised) {
            EXPECT_NE(rec.last().find("Master Volume by 20 dB"), std::string::npos);
        }
        Cwavfil r(p);
        ASSERT_TRUE(r.openrd());
        std::vector<int16_t> v(4);
        // The count is in bytes: 8 bytes are four 16-bit samples, which is two stereo frames.
        r.rddata(v.data(), 8);
        // The second frame's left sample. Between the samples this burst at half the rate rings
        // at its ends to about 1.7 dB above them, and the true peak is what is held.
        if (c.after == held) {
            // The sample stays at or below held. The file is scaled by its true peak, which lies
            // above the samples, and the 0.75 factor bounds how far below held the sample may
            // fall.
            EXPECT_LE(std::abs(v[2]), held);
            EXPECT_GT(std::abs(v[2]), held * 0.75);
            Cloudness m;
            // Measures the file as check left it, now normalised.
            ASSERT_TRUE(measure(w, m));
            EXPECT_LE(m.tp, peakceil);
            // The finer true peak hears this burst's ringing a few tenths above what the meter finds.
            EXPECT_GT(m.tp, peakceil - 0.6);
        } else {
            // Files that were left alone keep their sample exactly.
            EXPECT_EQ(std::abs(v[2]), c.after);
        }
    }
}

TEST_F(Tools, ConverterTempoFasterIsKeptAndLimited) {
    {
        Cmidcnv dlg;
        // Faster by 10 %, and three semitones lower below.
        dlg.faster->click();
        dlg.tempo->setValue(10);
        EXPECT_EQ(dlg.tempo->maximum(), Cmidcnv::maxfaster);
        dlg.lower->click();
        dlg.transp->setValue(3);
        // A one-second song keeps the conversion short.
        ASSERT_TRUE(setcursong(kar("t.kar", 1)));
        dlg.dropfiles({qs(theapp().songpath)});
        dlg.convert();  // the options are taken when a conversion starts
        ASSERT_TRUE(pump([&] { return !dlg.conv.running() && dlg.state == Cmidcnv::ready; }));
    }
    // Faster is stored as a negative adjustment and lower as a negative transpose: 10 % faster
    // gives -10, and three lower gives -3.
    EXPECT_EQ(theapp().settings.tempoadj, -10);
    EXPECT_EQ(theapp().settings.transpose, -3);
    {
        Cmidcnv dlg;
        // A new dialog shows the stored options back.
        EXPECT_TRUE(dlg.faster->isChecked());
        EXPECT_EQ(dlg.tempo->value(), 10);
        EXPECT_TRUE(dlg.lower->isChecked());
        EXPECT_EQ(dlg.transp->value(), 3);

        // 100 % faster or more would stop the song: refused with the command line's message.
        dlg.slower->click();
        // With slower chosen, 150 is accepted; the limit applies only to faster.
        dlg.tempo->setValue(150);
        EXPECT_EQ(dlg.tempo->value(), 150);
        Cmsgrec rec;
        // Switching to faster with 150 set brings one message and caps the value at 99.
        dlg.faster->click();
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0].text, tempoadjmsg);
        EXPECT_EQ(dlg.tempo->value(), 99);
        // While faster is chosen, 500 is held at 99.
        dlg.tempo->setValue(500);
        EXPECT_EQ(dlg.tempo->value(), 99);

        // Defaults: slower by 0, higher, normalised.
        dlg.defbtn->click();
        EXPECT_TRUE(dlg.slower->isChecked());
        EXPECT_EQ(dlg.tempo->value(), 0);
        EXPECT_TRUE(dlg.higher->isChecked());
        EXPECT_TRUE(dlg.norm->isChecked());
    }
    // A setting that came from elsewhere is shown limited, after the same message.
    theapp().settings.tempoadj = -120;
    Cmsgrec rec;
    // The message comes while the dialog is built, which is why the recorder is made first.
    Cmidcnv dlg;
    EXPECT_TRUE(rec.has(tempoadjmsg));
    EXPECT_EQ(dlg.tempo->value(), 99);
}

TEST_F(Tools, ConverterDropsAndBrowse) {
    std::string midi = kar("long.MIDI");
    std::string mid = kar("one.mid");
    Cmsgrec rec;
    Cmidcnv dlg;
    // A dropped .MIDI is not taken: no song is set and the box stays empty, though Browse below
    // accepts the same file.
    dlg.dropfiles({qs(midi)});
    EXPECT_FALSE(theapp().song);
    EXPECT_EQ(dlg.songedit->text(), "");
    {
        Canswers ans({midi});
        dlg.songbrowse->click();
        ASSERT_EQ(ans.asked.size(), 1u);
        // Browse opens in the working folder.
        EXPECT_EQ(ans.asked[0].dir, qs(dir.path()));
        EXPECT_TRUE(ans.asked[0].filter.startsWith("MIDI & Kar Files (*.mid *.midi *.kar)"));
    }
    EXPECT_EQ(dlg.songedit->text(), "long.MIDI");
    // Taking a song proposes its WAVE: long.MIDI gives long.wav.
    EXPECT_EQ(dlg.waveedit->text(), "long.wav");
    EXPECT_EQ(dlg.state, Cmidcnv::ready);

    // Of this pair only the WAVE is taken, and the song stays long.MIDI.
    dlg.dropfiles({qs(dir.file("x.wav")), qs(mid)});
    EXPECT_EQ(dlg.waveedit->text(), "x.wav");
    EXPECT_EQ(dlg.songedit->text(), "long.MIDI");
    dlg.dropfiles({qs(mid)});
    // one.mid dropped alone is taken.
    EXPECT_EQ(dlg.songedit->text(), "one.mid");
    EXPECT_EQ(dlg.waveedit->text(), "one.wav");  // a new song brings its own WAVE
    dlg.dropfiles({"/a.wav"});  // 6 characters is enough
    EXPECT_EQ(dlg.waveedit->text(), "a.wav");
    // This name has five characters and changes nothing; the box already shows a.wav from the drop
    // before.
    dlg.dropfiles({"a.wav"});
    EXPECT_EQ(dlg.waveedit->text(), "a.wav");
    EXPECT_TRUE(rec.boxes.empty());

    {
        // Both answers have the wrong type: a text file for the song and an MP3 for the WAVE, so
        // each brings a box.
        Canswers ans({dir.file("notes.txt"), dir.file("out.mp3")});
        dlg.songbrowse->click();
        dlg.wavebrowse->click();
        EXPECT_EQ(ans.asked[1].defext, "wav");
    }
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0].text, "You must select a MIDI or Kar file\nPlease choose another file and try again");
    EXPECT_EQ(rec.boxes[1].text, "You must select a WAVE file\nPlease choose another file and try again");
    EXPECT_EQ(rec.boxes[1].caption, "Invalid file type");

    // A song that cannot be read leaves no song, no WAVE and the dialog not ready.
    writefile(dir.file("bad.kar"), std::string("MThd broken"));
    dlg.dropfiles({qs(dir.file("bad.kar"))});
    EXPECT_EQ(rec.boxes.back().caption, "Couldn't load MIDI/KAR file");
    EXPECT_FALSE(theapp().song);
    EXPECT_FALSE(theapp().wave);
    EXPECT_EQ(dlg.state, Cmidcnv::missing);
    EXPECT_FALSE(dlg.convbtn->isEnabled());
}

TEST_F(Tools, ConverterClosingWaitsForTheConversion) {
    // 120 seconds keep the conversion running long enough for Close to come during it.
    ASSERT_TRUE(setcursong(kar("long.kar", 120)));
    Cmsgrec rec;
    Cmidcnv dlg;
    bool closed = false;
    finished(dlg, closed);
    dlg.show();
    dlg.convert();
    ASSERT_EQ(dlg.state, Cmidcnv::converting);
    // Close during a conversion does not close at once; the worker's completion closes the dialog.
    dlg.closebtn->click();
    EXPECT_FALSE(closed);  // the completion closes it
    EXPECT_TRUE(dlg.conv.running());
    ASSERT_TRUE(pump([&] { return closed; }));
    EXPECT_FALSE(dlg.conv.running());
    // The conversion stopped early, so no result was judged.
    EXPECT_EQ(dlg.conv.result, Cmidconv::notdone);  // no result check, no box
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    Cwavfil w(theapp().wavepath);
    EXPECT_TRUE(w.openrd());  // the partial file was finished
}

// --- AVI maker

TEST_F(Tools, AviMakerIsReadyOnlyWithKarWaveAndAvi) {
    // kar also writes the .mid name, so m is the same song under an extension that does not make
    // the AVI maker ready.
    std::string k = kar("song.kar"), m = kar("song.mid"), w = dir.file("song.wav"), a = dir.file("song.avi");
    ASSERT_TRUE(writewave(w, 2));
    struct Case {
        const std::string* song;
        bool wave, avi, ready;
    };
    // Ready needs a .kar song and a WAVE. The AVI may be missing because a name is proposed, as
    // the fourth case shows.
    const Case cases[] = {{&k, true, true, true},   {&m, true, true, false}, {&k, false, true, false},
                          {&k, true, false, true},  {nullptr, true, true, false}};
    for (const Case& c : cases) {
        // Clears the files of the case before, so each case starts from nothing.
        TearDown();
        if (c.song) {
            ASSERT_TRUE(setcursong(*c.song));
        }
        if (c.wave) setcurwave(w);
        if (c.avi) setcuravi(a);
        Cavimak dlg;
        SCOPED_TRACE(c.song ? *c.song : "no song");
        EXPECT_EQ(dlg.state, c.ready ? Cavimak::ready : Cavimak::notready);
        EXPECT_EQ(dlg.startbtn->isEnabled(), c.ready);
        EXPECT_FALSE(dlg.stopbtn->isEnabled());
        EXPECT_FALSE(dlg.playbtn->isEnabled());  // no AVI on disk yet
        // The offset and the PAL choice follow the ready state.
        EXPECT_EQ(dlg.offset->isEnabled(), c.ready);
        EXPECT_EQ(dlg.palbtn->isEnabled(), c.ready);
        EXPECT_TRUE(dlg.avibrowse->isEnabled());
        EXPECT_TRUE(dlg.ntscbtn->isChecked());
        EXPECT_EQ(dlg.songedit->text(), c.song == &k ? "song.kar" : "");
        // Without an AVI file the song's name in the working folder is proposed.
        EXPECT_EQ(dlg.aviedit->text(), "song.avi");
    }
    // A 5-character drop does nothing; a ".kar" drop loads the song.
    TearDown();
    Cavimak dlg;
    dlg.dropfiles({"x.kar"});
    EXPECT_FALSE(theapp().song);
    // The song, then its WAVE; after the AVI is chosen below, the dialog is ready.
    dlg.dropfiles({qs(k)});
    dlg.dropfiles({qs(w)});
    {
        Canswers ans({dir.file("clip.avi")});
        dlg.avibrowse->click();
        ASSERT_EQ(ans.asked.size(), 1u);
        // The AVI is asked for as a file to write, with avi as its default extension.
        EXPECT_EQ(ans.asked[0].kind, Cfilereq::save);
        EXPECT_EQ(ans.asked[0].defext, "avi");
    }
    EXPECT_EQ(dlg.aviedit->text(), "clip.avi");
    EXPECT_EQ(dlg.state, Cavimak::ready);
    EXPECT_TRUE(dlg.startbtn->isEnabled());
}

TEST_F(Tools, AviMakerOffsetParsingAndLimits) {
    std::string w10 = dir.file("ten.wav"), wlong = dir.file("long.wav");
    // A 10-second and a 200-second WAVE.
    ASSERT_TRUE(writewave(w10, 10, 100));
    ASSERT_TRUE(writewave(wlong, 200, 100));
    Cavimak dlg;
    // The offset is measured against the length of the dropped WAVE.
    dlg.dropfiles({qs(w10)});
    struct Case {
        const char* text;
        const char* shown;
        const char* time;
    };
    // For the 10-second file, a positive offset shortens the time by itself (2 s leaves 8) and a
    // negative one leaves 10. Beyond 5 s either way the offset is held at 5. "0:03.5" is minutes
    // and seconds, 3.5 s, leaving 6.5 shown as 00:06. Text that does not parse gives 0.
    const Case ten[] = {{"2", "2.00", "00:00 / 00:08"},    {"-2.00", "-2.00", "00:00 / 00:10"},
                        {"9", "5.00", "00:00 / 00:05"},    {"-9", "-5.00", "00:00 / 00:10"},
                        {"0:03.5", "3.50", "00:00 / 00:06"}, {"nonsense", "0.00", "00:00 / 00:10"},
                        {"-0:01", "-1.00", "00:00 / 00:10"}};
    for (const Case& c : ten) {
        SCOPED_TRACE(c.text);
        dlg.showoffset(parseoffset(c.text));
        EXPECT_EQ(ss(dlg.offset->text()), c.shown);
        EXPECT_EQ(ss(dlg.timetext->text()), c.time);
    }
    // The arrows step by a hundredth of a second.
    dlg.showoffset(parseoffset("1.00"));
    // Up one step: 1.00 becomes 1.01, and three steps down give 0.98.
    dlg.offset->stepBy(1);
    EXPECT_EQ(dlg.offset->text(), "1.01");
    dlg.offset->stepBy(-3);
    EXPECT_EQ(dlg.offset->text(), "0.98");

    dlg.dropfiles({qs(wlong)});  // a new WAVE resets the offset
    EXPECT_EQ(dlg.offset->text(), "0.00");
    // 200 seconds is 03:20.
    EXPECT_EQ(dlg.timetext->text(), "00:00 / 03:20");
    dlg.showoffset(parseoffset("75"));
    // A positive offset of a minute or more is shown with minutes, 75 s as 1:15.00, while -75
    // stays in seconds.
    EXPECT_EQ(dlg.offset->text(), "1:15.00");
    dlg.showoffset(parseoffset("-75"));
    EXPECT_EQ(dlg.offset->text(), "-75.00");
}

TEST_F(Tools, AviMakerStopCodes) {
    ASSERT_TRUE(setcursong(kar("song.kar")));
    std::string w = dir.file("song.wav");
    // Sixty seconds of WAVE keep the job running when each stop comes.
    ASSERT_TRUE(writewave(w, 60, 3000));
    setcurwave(w);
    struct Case {
        const char* how;
        int32_t code;
        int closedas;  // -1 stays open
    };
    // Each way of stopping sets its own code. Only Stop leaves the dialog open; Close finishes it
    // as accepted, and Escape and the close box as rejected.
    const Case cases[] = {{"stop", stopbutton, -1},
                          {"close", stopclose, QDialog::Accepted},
                          {"escape", stopescape, QDialog::Rejected},
                          {"close box", stopsysclose, QDialog::Rejected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case writes its own AVI.
        setcuravi(dir.file(std::string(c.how) + ".avi"));
        Cmsgrec rec;
        Cavimak dlg;
        int result = -1;
        // Stays -1 until the dialog finishes, then holds its result code.
        QObject::connect(&dlg, &QDialog::finished, &dlg, [&](int r) { result = r; });
        dlg.show();
        // The job runs on while the checks below are made.
        dlg.startjob();
        ASSERT_EQ(dlg.state, Cavimak::running);
        EXPECT_TRUE(dlg.stopbtn->isEnabled());
        EXPECT_FALSE(dlg.startbtn->isEnabled());
        EXPECT_FALSE(dlg.helpbtn->isEnabled());
        EXPECT_FALSE(dlg.avibrowse->isEnabled());
        std::string how = c.how;
        if (how == "stop")
            dlg.stopbtn->click();
        else if (how == "close")
            dlg.closebtn->click();
        else if (how == "escape")
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();
        // The code is set as soon as the stop is asked for, before the job ends.
        EXPECT_EQ(dlg.stopcode(), c.code);
        EXPECT_EQ(result, -1);  // nothing closes before the job has finished its file
        // Once the job ends, any pending close is carried out, and its result is checked next.
        ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }));
        EXPECT_EQ(result, c.closedas);
        EXPECT_TRUE(rec.boxes.empty()) << rec.last();
        double d = 0;
        // d comes back in microseconds, as the 2e6 for 2 seconds in the next test shows.
        ASSERT_TRUE(aviprobe(theapp().avipath, d));
        // Under 59 s of the 60-second WAVE: stopped early, yet readable as a whole file.
        EXPECT_LT(d, 59e6);  // a valid, shorter video
        EXPECT_TRUE(plat::fileexists(theapp().avipath));
    }
}

TEST_F(Tools, AviMakerRunsToTheEndAndRefusesMissingFiles) {
    ASSERT_TRUE(setcursong(kar("song.kar")));
    std::string w = dir.file("song.wav");
    ASSERT_TRUE(writewave(w, 2, 3000));
    setcurwave(w);
    setcuravi(dir.file("out.avi"));
    Cmsgrec rec;
    Cavimak dlg;
    // PAL: 25 frames a second.
    dlg.palbtn->click();
    EXPECT_TRUE(dlg.pal);
    dlg.startjob();
    ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    // This bar runs to 10000, not 100.
    EXPECT_EQ(dlg.bar->value(), 10000);
    EXPECT_EQ(dlg.timetext->text(), "00:02 / 00:02");
    EXPECT_TRUE(dlg.playbtn->isEnabled());
    double d = 0;
    ASSERT_TRUE(aviprobe(dir.file("out.avi"), d));
    // 40000 µs is one frame at 25 frames a second, so the video is 2 s long to within a frame.
    EXPECT_NEAR(d, 2e6, 40000);

    // The WAVE is deleted after it was chosen, so the start is refused with a box and the dialog
    // stays ready.
    std::remove(w.c_str());
    dlg.startjob();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "File doesn't exist");
    EXPECT_EQ(dlg.state, Cavimak::ready);
}

// The HD choice writes the MP4 beside the AVI path, at the video standard's frame rate.
TEST_F(Tools, AviMakerMakesTheHdVideo) {
    ASSERT_TRUE(setcursong(kar("song.kar")));
    std::string w = dir.file("song.wav");
    ASSERT_TRUE(writewave(w, 2, 3000));
    setcurwave(w);
    setcuravi(dir.file("out.avi"));
    Cmsgrec rec;
    Cavimak dlg;
    // Full HD is offered only after MP4 is chosen.
    EXPECT_FALSE(dlg.fullhd->isEnabled());
    dlg.palbtn->click();
    dlg.mp4btn->click();
    EXPECT_TRUE(dlg.hd);
    EXPECT_TRUE(dlg.fullhd->isEnabled());
    // The AVI path with its extension changed to mp4.
    EXPECT_EQ(dlg.mp4path(), dir.file("out.mp4"));
    dlg.startjob();
    ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_EQ(dlg.bar->value(), 10000);
    EXPECT_TRUE(dlg.playbtn->isEnabled());
    // With MP4 chosen, no AVI is written.
    EXPECT_FALSE(plat::fileexists(dir.file("out.avi")));
    // The stream is checked only where ffprobe can be run; the checks above stand without it.
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    // Prints the video stream's codec, width and frame rate as one CSV line.
    std::string cmd = "/usr/bin/ffprobe -v error -select_streams v -show_entries stream=codec_name,width,r_frame_rate "
                      "-of csv=p=0 '" + dir.file("out.mp4") + "'";
    std::string out;
    // An empty string, when nothing can be read, fails the check below.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    // 1280 wide at 25/1: the PAL choice sets the MP4's rate too.
    EXPECT_EQ(out, "h264,1280,25/1\n");
}

// The MP3+G choice zips the MP3 and the CD+G graphics beside the AVI path and reports the plan.
TEST_F(Tools, AviMakerMakesTheMp3g) {
    const std::string bindir = CANZIO_BINDIR;
    // Needs the RU3Zevor built in the build folder; the test is skipped without it.
    if (!plat::fileexists(bindir + "/RU3Zevor")) GTEST_SKIP() << "encoders not built";
    // The tools start the programs of the build folder, not the scripts in the temporary folder.
    theapp().progdir = bindir;
    ASSERT_TRUE(setcursong(kar("song.kar")));
    std::string w = dir.file("song.wav");
    ASSERT_TRUE(writewave(w, 2, 3000));
    setcurwave(w);
    setcuravi(dir.file("out.avi"));
    Cmsgrec rec;
    Cavimak dlg;
    dlg.mp3gbtn->click();
    EXPECT_TRUE(dlg.mp3g);
    EXPECT_FALSE(dlg.hd);
    // A .zip beside the AVI path.
    EXPECT_EQ(dlg.mp3gpath(), dir.file("out.zip"));
    dlg.startjob();
    ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_TRUE(plat::fileexists(dir.file("out.zip")));
    EXPECT_FALSE(plat::fileexists(dir.file("out.avi")));
    // The time text reports the plan, and " changes, " is part of its wording.
    EXPECT_NE(dlg.timetext->text().toStdString().find(" changes, "), std::string::npos) << dlg.timetext->text().toStdString();
    EXPECT_TRUE(dlg.playbtn->isEnabled());
    // Choosing AVI turns the MP3+G choice off again.
    dlg.avibtn->click();
    EXPECT_FALSE(dlg.mp3g);
}

// An MP3+G as the current song: its pictures and sound become the HD MP4, the only format offered,
// with no offset; FFmpeg reads back the tile drawn at 0.5 s.
TEST_F(Tools, AviMakerMakesAnMp4FromAnMp3g) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(mp3gfix::mkmp3(dir.file("pics.mp3"), 2.0));
    // Two seconds of CD+G graphics with the time 0.5 s given for its picture, written beside the
    // MP3 of the same base name and set as the current sound through the .cdg file.
    const std::vector<uint8_t> cdg = mp3gfix::mkcdg(2.0, {0.5});
    ASSERT_TRUE(writefile(dir.file("pics.cdg"), std::vector<unsigned char>(cdg.begin(), cdg.end())));
    std::string err;
    // setcursound fills err when it fails, and the assert prints it.
    ASSERT_TRUE(setcursound(dir.file("pics.cdg"), err)) << err;
    Cmsgrec rec;
    Cavimak dlg;
    EXPECT_EQ(dlg.state, Cavimak::ready);
    EXPECT_EQ(dlg.songedit->text(), "pics.cdg");
    EXPECT_TRUE(dlg.hd);
    EXPECT_TRUE(dlg.mp4btn->isChecked());
    // Only MP4 is offered, and there is no offset.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.avibtn, dlg.mp3gbtn, dlg.offset}) EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(dlg.mp4path(), dir.file("pics.mp4"));
    dlg.startjob();
    ASSERT_EQ(dlg.state, Cavimak::running);
    // Sixty seconds instead of the default twenty, for the encoding.
    ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }, 60000));
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_EQ(dlg.bar->value(), 10000);
    EXPECT_TRUE(dlg.playbtn->isEnabled());

    const std::string mp4 = dir.file("pics.mp4");
    // A 1280x720 H.264 video followed by an AAC sound stream.
    EXPECT_EQ(run("/usr/bin/ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + mp4 + "'"),
              "h264,1280,720\naac\n");
    // The tile's middle: the picture as tall as the frame, centred.
    auto tile = [&](double secs) {
        // One gray frame at secs, one byte a pixel.
        const std::string f = run("/usr/bin/ffmpeg -v error -ss " + std::to_string(secs) + " -i '" + mp4 +
                                  "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
        // Scale from the CD+G screen's 216 lines to the frame's 720, about 3.333.
        const double k = 720 / 216.0;
        // The row is 17.5*k = 58.3, truncated to 58. The 300-wide picture scales to 1000 pixels
        // centred from 140, so the column is 140 + 8.5*k = 168.3, truncated to 168, and the byte
        // is 58*1280 + 168 = 74408.
        const size_t at = size_t(17.5 * k) * 1280 + size_t((1280 - 300 * k) / 2 + 8.5 * k);
        // -1 when the frame is shorter than that, which fails both checks.
        return at < f.size() ? int(static_cast<unsigned char>(f[at])) : -1;
    };
    EXPECT_LT(tile(0.3), 40) << "black before";
    EXPECT_GT(tile(1.5), 200) << "white after";
}

// --- MPEG converter

TEST_F(Tools, MpegConvertWaitsForAnOutputAndShowsProgress) {
    std::string avi = dir.file("in.avi");
    ASSERT_TRUE(writeavihead(avi, 1500));  // 50.05 s
    setcuravi(avi);  // as the AVI maker leaves it
    Cmsgrec rec;
    Cmpgcnv dlg;
    EXPECT_EQ(dlg.windowTitle(), "Canzio - AVI to MPEG Converter");
    EXPECT_EQ(dlg.inedit->text(), "in.avi");
    // The AVI's name in the working folder is proposed; Browse still chooses another.
    EXPECT_EQ(dlg.outedit->text(), "in.mpg");
    EXPECT_EQ(dlg.state, Cmpgcnv::ready);
    {
        // The output chosen by Browse; the dialog stays ready with it.
        Canswers ans({dir.file("out.mpg")});
        dlg.outbrowse->click();
        EXPECT_EQ(ans.asked[0].defext, "mpg");
        EXPECT_EQ(ans.asked[0].dir, qs(dir.path()));
    }
    EXPECT_EQ(dlg.state, Cmpgcnv::ready);
    EXPECT_TRUE(dlg.convbtn->isEnabled());

    struct Case {
        const char* out;
        int bar;
        const char* time;
    };
    // A percent counts only after a blank. The digit after % changes the bar: 40 with 1 gives 24,
    // 40 with 3 gives 92, and 50 with none stays 50. The time is that share of 50.05 s: 92 % is
    // 46.0 s, 24 % is 12.0 s, and 50 % is 25.0 s.
    const Case cases[] = {{"pass 40%3\n", 92, "00:46 / 00:50"},
                          {"pass 40%1\n", 24, "00:12 / 00:50"},
                          {"done 50%\n", 50, "00:25 / 00:50"},
                          {"x40%3\n", 0, ""}};  // not after a blank
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // Real newlines here. The script sleeps 2 s, so the run is still going when the checks and
        // the abort come.
        fake(c.out, 2);
        dlg.convert();
        ASSERT_EQ(dlg.state, Cmpgcnv::running);
        EXPECT_TRUE(dlg.abortbtn->isEnabled());
        EXPECT_FALSE(dlg.inbrowse->isEnabled());
        EXPECT_FALSE(dlg.helpbtn->isEnabled());
        if (c.bar) {
            // Only cases that show a bar wait for it; the fourth never reaches one.
            ASSERT_TRUE(pump([&] { return dlg.bar->value() == c.bar; }, 5000));
        }
        // Lets any further output arrive, so the values checked are final.
        QTest::qWait(300);
        EXPECT_EQ(dlg.bar->value(), c.bar);
        EXPECT_EQ(ss(dlg.timetext->text()), c.time);
        // Aborting leaves the dialog ready with a full bar.
        dlg.abortbtn->click();
        EXPECT_EQ(dlg.state, Cmpgcnv::ready);
        // last.started is set when the run reports back; waiting for it keeps this run from
        // overlapping the next case.
        ASSERT_TRUE(pump([&] { return dlg.last.started; }));
        EXPECT_TRUE(dlg.last.aborted);
        EXPECT_EQ(dlg.bar->value(), 100);
        EXPECT_EQ(dlg.timetext->text(), "00:50 / 00:50");
        EXPECT_TRUE(dlg.convbtn->isEnabled());
        // Cleared so the next case's wait is for its own run.
        dlg.last = Cconresult();
    }
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
}

TEST_F(Tools, MpegEncoderFailureIsReportedNotDone) {
    std::string avi = dir.file("in.avi");
    ASSERT_TRUE(writeavihead(avi, 300));
    setcuravi(avi);
    Cmpgcnv dlg;
    // A dropped .mpg becomes the output.
    dlg.dropfiles({qs(dir.file("out.mpg"))});
    ASSERT_EQ(dlg.state, Cmpgcnv::ready);
    // %b turns each \\n into a newline: a progress line, then the encoder's error line. The exit
    // code 1 makes the run fail.
    fake(" 10%1\\nDIDIvova: out.mpg: No space left on device\\n", 0, 1);
    Cmsgrec rec;
    dlg.convert();
    ASSERT_TRUE(pump([&] { return dlg.last.started; }));
    EXPECT_EQ(dlg.state, Cmpgcnv::ready);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].caption, "Conversion error");
    EXPECT_EQ(rec.boxes[0].icon, plat::mbicon::error);
    // The box ends with the encoder's last line, after a blank line.
    EXPECT_EQ(rec.boxes[0].text, "There was an error while converting\nPlease make sure that the input file\n"
                                 "is valid and try again\n\nDIDIvova: out.mpg: No space left on device");
    // The bar stays where the run left it.
    EXPECT_LT(dlg.bar->value(), 100);

    // An input that is not an AVI never starts the encoder.
    writefile(avi, std::string("not a video"));
    Cmsgrec rec2;
    // The input is refused at once, and no program is started.
    dlg.convert();
    EXPECT_EQ(dlg.state, Cmpgcnv::ready);
    ASSERT_EQ(rec2.boxes.size(), 1u);
    EXPECT_EQ(rec2.boxes[0].caption, "Invalid file");
}

TEST_F(Tools, MpegClosingStopsTheEncoderFirst) {
    std::string avi = dir.file("in.avi");
    ASSERT_TRUE(writeavihead(avi, 300));
    setcuravi(avi);
    // The script sleeps 30 s, far longer than the 5 s allowed below.
    fake(" 5%1\\n", 30);
    QElapsedTimer t;
    t.start();
    {
        Cmpgcnv dlg;
        dlg.dropfiles({qs(dir.file("out.mpg"))});
        dlg.convert();
        ASSERT_EQ(dlg.state, Cmpgcnv::running);
        // Rejected while running, and hidden at once.
        dlg.reject();
        EXPECT_FALSE(dlg.isVisible());
    }
    QApplication::processEvents();  // a late completion finds no dialog
    // Well under 30 s: the dialog did not wait for the script's sleep to end.
    EXPECT_LT(t.elapsed(), 5000);
}

// --- MP3 converter

TEST_F(Tools, Mp3PairsDropsAndMessages) {
    Cmsgrec rec;
    Cmp3cnv dlg;
    EXPECT_EQ(dlg.windowTitle(), "Canzio - MP3 converter");
    EXPECT_EQ(dlg.state, Cmp3cnv::incomplete);
    std::string a = dir.file("a.wav"), b = dir.file("b.mp3"), c = dir.file("c.wav");
    // A WAVE alone fills the input; the pair needs an output to be ready.
    dlg.dropfiles({qs(a)});
    EXPECT_EQ(dlg.inedit->text(), "a.wav");
    EXPECT_EQ(dlg.state, Cmp3cnv::incomplete);
    // An MP3 goes to the free output.
    dlg.dropfiles({qs(b)});
    EXPECT_EQ(dlg.outedit->text(), "b.mp3");
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);
    // Another WAVE replaces the input and keeps the output.
    dlg.dropfiles({qs(c)});
    EXPECT_EQ(dlg.inedit->text(), "c.wav");
    EXPECT_EQ(dlg.outedit->text(), "b.mp3");

    {
        // The output gets a.wav and the input gets x.ogg; only the OGG brings a box.
        Canswers ans({a, dir.file("x.ogg")});
        dlg.outbrowse->click();  // WAVE to WAVE
        dlg.inbrowse->click();
        EXPECT_EQ(ans.asked[0].dir, qs(dir.path()));
    }
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "You must select a WAVE or MP3 file\nPlease choose another file and try again");
    // c.wav in and a.wav out are both WAVE files: refused with the pair message, and the state
    // stays ready.
    dlg.convert();
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[1].text,
              "You must choose input file WAVE and output file MP3 or\ninput file MP3 and output file WAVE\n");
    EXPECT_EQ(rec.boxes[1].caption, "Invalid file type");
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);

    dlg.dropfiles({qs(b)});  // the input is a WAVE, so the MP3 replaces the output
    // d.mp3 replaces b.mp3 as the output.
    dlg.dropfiles({qs(dir.file("d.mp3"))});
    EXPECT_EQ(dlg.outedit->text(), "d.mp3");
    dlg.convert();  // c.wav does not exist
    EXPECT_EQ(rec.boxes.back().text, "The input file does not exist");
}

// The output is asked for as a new file (a save request), and a typed name lands in the working folder.
TEST_F(Tools, Mp3OutputTakesANewName) {
    const std::string w = dir.file("tune.wav");
    ASSERT_TRUE(writewave(w, 1));
    // A current WAVE fills the input and proposes its name with mp3, in the same folder.
    setcurwave(w);
    Cmp3cnv dlg;
    EXPECT_EQ(dlg.inpath, w);
    EXPECT_EQ(dlg.outpath, dir.file("tune.mp3"));
    // The output box can be typed into.
    EXPECT_FALSE(dlg.outedit->isReadOnly());
    {
        Canswers ans({dir.file("brand new.mp3")});
        dlg.outbrowse->click();
        ASSERT_EQ(ans.asked.size(), 1u);
        EXPECT_EQ(ans.asked[0].kind, Cfilereq::save);
        EXPECT_EQ(ans.asked[0].defext, "mp3");
    }
    EXPECT_EQ(dlg.outpath, dir.file("brand new.mp3"));
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);
    Cmsgrec rec;
    // A bare name gets the working folder and .mp3. A full path is kept as typed, upper-case
    // extension included. A name that is not an MP3 brings a box and leaves the output as it was.
    struct Ccase {
        const char* typed;
        std::string path;
        bool ok;
    } cases[] = {{"other", dir.file("other.mp3"), true},
                 {"/tmp/x.MP3", "/tmp/x.MP3", true},
                 {"notes.txt", "/tmp/x.MP3", false}};
    for (const Ccase& c : cases) {
        // The cases run in order, so the refused name leaves the path from the case before it.
        dlg.typedoutput(c.typed);
        EXPECT_EQ(dlg.outpath, c.path) << c.typed;
        EXPECT_EQ(rec.boxes.empty(), c.ok) << c.typed;
    }
}

TEST_F(Tools, Mp3ProgressLines) {
    std::string in = dir.file("in.mp3");
    // The input only needs to exist under an .mp3 name; the script never reads it.
    writefile(in, std::string("ID3 not really"));
    Cmp3cnv dlg;
    dlg.dropfiles({qs(in)});
    // A .wav output makes this a decode.
    dlg.dropfiles({qs(dir.file("out.wav"))});
    ASSERT_EQ(dlg.state, Cmp3cnv::ready);
    struct Case {
        const char* out;
        int bar;
        const char* status;
    };
    // 150 of 600 frames is 25 %. A total of 0 gives no bar and no status.
    const Case cases[] = {{"Frame# 150/600\\n", 25, "150/600"}, {"Frame# 3/0\\n", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // One second of sleep keeps the run going while the bar is read.
        fake(c.out, 1);
        Cmsgrec rec;
        dlg.convert();
        ASSERT_EQ(dlg.state, Cmp3cnv::converting);
        EXPECT_TRUE(dlg.abortbtn->isEnabled());
        EXPECT_FALSE(dlg.playbtn->isEnabled());
        if (c.bar) {
            ASSERT_TRUE(pump([&] { return dlg.bar->value() == c.bar; }, 5000));
        }
        // Waits for the end of the run, not just the bar.
        ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready && dlg.convbtn->isEnabled(); }));
        EXPECT_EQ(dlg.bar->value(), c.bar);
        EXPECT_EQ(ss(dlg.timetext->text()), c.status);
        EXPECT_TRUE(rec.boxes.empty()) << rec.last();  // a program that ran ends without a message
    }
    // Encoding: the digits before '%' and the text between the bars.
    std::string wav = dir.file("w.wav");
    // 0.1 s, 4410 frames, is enough for a WAVE input.
    ASSERT_TRUE(writewave(wav, 0.1));
    {
        Canswers ans({wav, dir.file("o.mp3")});
        dlg.inbrowse->click();
        dlg.outbrowse->click();
    }
    // An encoding line: 37 % with the time text between the bars.
    fake("37%|00:12 / 00:33|\\n", 1);
    dlg.convert();
    ASSERT_TRUE(pump([&] { return dlg.bar->value() == 37; }, 5000));
    EXPECT_EQ(dlg.timetext->text(), "00:12 / 00:33");
    dlg.abortbtn->click();
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);
    ASSERT_TRUE(pump([&] { return dlg.convbtn->isEnabled(); }));

    // A missing program: the runner's message, then the conversion error.
    std::remove(dir.file("RU3Zevor").c_str());
    Cmsgrec rec;
    // The box comes after convert returns, so it is waited for by running events.
    dlg.convert();
    ASSERT_TRUE(pump([&] { return rec.has("There was an error while converting\nPlease make sure that the input "
                                          "file\nis valid and try again"); }));
    ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready; }));
}

TEST_F(Tools, Mp3CloseHandsADecodedWaveToTheMainWindow) {
    std::string mp3 = dir.file("in.mp3"), out = dir.file("dec.wav");
    writefile(mp3, std::string("ID3"));
    // The output already exists as a WAVE, so there is something to hand over without a
    // conversion.
    ASSERT_TRUE(writewave(out, 0.1));
    {
        Cmp3cnv dlg;
        dlg.dropfiles({qs(mp3)});
        dlg.dropfiles({qs(out)});
        dlg.reject();  // Esc leaves the current files alone
    }
    EXPECT_FALSE(theapp().wave);
    {
        Cmp3cnv dlg;
        dlg.dropfiles({qs(mp3)});
        dlg.dropfiles({qs(out)});
        // Close with an existing WAVE output makes it the current WAVE.
        dlg.closebtn->click();
    }
    ASSERT_TRUE(theapp().wave);
    EXPECT_EQ(theapp().wavepath, out);
    EXPECT_EQ(theapp().wavename, "dec.wav");
    theapp().wave.reset();
    {
        Cmp3cnv dlg;
        std::string w = dir.file("w.wav");
        // w.wav is never written. With a WAVE in and an MP3 out, Close hands nothing over.
        dlg.dropfiles({qs(w)});
        dlg.dropfiles({qs(mp3)});
        dlg.closebtn->click();
    }
    EXPECT_FALSE(theapp().wave);
}

// --- The main window and the whole chain

TEST_F(Tools, MainWindowOpensEachToolMinimised) {
    Cmaindlg win;
    win.show();
    QApplication::setActiveWindow(&win);
    // The window must be active before the tools are started from it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win));
    for (auto c : {Cmaindlg::cmdmidic, Cmaindlg::cmdavi, Cmaindlg::cmdmpeg, Cmaindlg::cmdmp3}) {
        ASSERT_TRUE(win.action(c)->isEnabled()) << c;
        QString title;
        bool minimised = false;
        // Runs while the tool is open. It reads the current tool, its title and whether the main
        // window is minimised, then closes the tool. The checks after trigger count on this having
        // run, so trigger returns only once the tool is closed.
        QTimer::singleShot(50, [&] {
            auto* d = qobject_cast<QDialog*>(theapp().curtool);
            // If no tool is current nothing is recorded, and the checks below fail.
            if (!d) return;
            title = d->windowTitle();
            minimised = win.isMinimized();
            d->reject();
        });
        win.action(c)->trigger();
        EXPECT_TRUE(title.startsWith("Canzio - ")) << c;
        EXPECT_TRUE(minimised) << c;
        // After the tool closes, the main window is back and no tool is current.
        EXPECT_FALSE(win.isMinimized());
        EXPECT_EQ(theapp().curtool, nullptr);
    }
}

// A disk that fills up: files may grow to 1 MB only, and the writes past that fail.
class Cfilelimit {
public:
    explicit Cfilelimit(rlim_t bytes) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process. The old handler is kept to restore.
        prevsig = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &prev);
        rlimit r = prev;
        // Only the soft limit is lowered, so the destructor can raise it back. The limit holds for
        // the whole process, worker threads included.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~Cfilelimit() {
        // The limit first, then the signal: the reverse of the constructor's order.
        setrlimit(RLIMIT_FSIZE, &prev);
        std::signal(SIGXFSZ, prevsig);
    }

private:
    rlimit prev{};
    void (*prevsig)(int) = nullptr;
};

TEST_F(Tools, WriteFailuresAreReportedNeverDone) {
    // A 30-second song and a 20-second WAVE, long enough that the outputs pass the 1 MB limit, as
    // the checks below expect.
    ASSERT_TRUE(setcursong(kar("song.kar", 30)));
    std::string w = dir.file("song.wav");
    ASSERT_TRUE(writewave(w, 20, 3000));
    setcurwave(w);
    setcuravi(dir.file("full.avi"));
    {
        Cmsgrec rec;
        Cavimak dlg;
        // Built after the dialog, so the limit is in place only for the job, and it ends before
        // the dialog does.
        Cfilelimit full(1 << 20);
        dlg.startjob();
        ASSERT_EQ(dlg.state, Cavimak::running);
        ASSERT_TRUE(pump([&] { return dlg.state != Cavimak::running; }));
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0].caption, "Write error");
        // The box names the file that could not be written.
        EXPECT_NE(rec.boxes[0].text.find("full.avi"), std::string::npos) << rec.boxes[0].text;
        EXPECT_EQ(dlg.bar->value(), 0);
        // No partial file is left, and Play stays off.
        EXPECT_FALSE(plat::fileexists(dir.file("full.avi")));
        EXPECT_FALSE(dlg.playbtn->isEnabled());
    }
    {
        // A WAVE name that is not yet a file becomes the converter's output.
        setcurwave(dir.file("out.wav"));
        Cmsgrec rec;
        Cmidcnv dlg;
        Cfilelimit full(1 << 20);
        dlg.convert();
        ASSERT_EQ(dlg.state, Cmidcnv::converting);
        ASSERT_TRUE(pump([&] { return !dlg.conv.running(); }));
        ASSERT_EQ(rec.boxes.size(), 1u) << rec.last();
        EXPECT_EQ(rec.boxes[0].caption, "Couldn't create the WAVE file");
        // The write failure is the result, and no file is left.
        EXPECT_EQ(dlg.conv.result, Cmidconv::writefailed);
        EXPECT_FALSE(plat::fileexists(dir.file("out.wav")));
        EXPECT_FALSE(dlg.playbtn->isEnabled());
    }
}

// The whole chain through the dialogs with the real encoders of the program folder.
TEST_F(Tools, ChainSongToMpegAndWaveToMp3AndBack) {
    const std::string bindir = CANZIO_BINDIR;
    if (!plat::fileexists(bindir + "/DIDIvova") || !plat::fileexists(bindir + "/RU3Zevor"))
        GTEST_SKIP() << "encoders not built";
    // The tools start the programs of the build folder.
    theapp().progdir = bindir;
    ASSERT_TRUE(setcursong(kar("chain.kar", 3)));
    Cmsgrec rec;
    {
        Cmidcnv dlg;
        dlg.convert();
        // The conversion leaves the WAVE current under the song's name.
        ASSERT_TRUE(pump([&] { return !dlg.conv.running() && dlg.state == Cmidcnv::ready; }));
    }
    const std::string wav = dir.file("chain.wav");
    ASSERT_EQ(theapp().wavepath, wav);
    {
        Cavimak dlg;
        // Built after the dialog, so it answers the AVI Browse and ends first.
        Canswers ans({dir.file("chain.avi")});
        dlg.avibrowse->click();
        dlg.startjob();
        ASSERT_TRUE(pump([&] { return dlg.state == Cavimak::ready; }));
    }
    double d = 0;
    // The AVI must be readable before the MPEG step.
    ASSERT_TRUE(aviprobe(dir.file("chain.avi"), d));
    {
        Cmpgcnv dlg;
        // The AVI maker's output becomes the MPEG converter's input.
        EXPECT_EQ(dlg.inedit->text(), "chain.avi");
        Canswers ans({dir.file("chain.mpg")});
        dlg.outbrowse->click();
        dlg.convert();
        // Sixty seconds for the encoder.
        ASSERT_TRUE(pump([&] { return dlg.last.started; }, 60000));
        EXPECT_TRUE(dlg.last.ok()) << dlg.last.lastline;
        EXPECT_EQ(dlg.bar->value(), 100);
    }
    std::string probe;
    // Lists each stream's codec, one a line, using the ffprobe found on PATH.
    if (FILE* p = popen(("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + dir.file("chain.mpg") + "'")
                            .c_str(),
                        "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) probe += buf;
        pclose(p);
    }
    // MPEG-1 video with MP2 sound.
    EXPECT_NE(probe.find("mpeg1video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("mp2"), std::string::npos) << probe;

    {
        Cmp3cnv dlg;
        Canswers ans({wav, dir.file("chain.mp3")});
        dlg.inbrowse->click();
        dlg.outbrowse->click();
        dlg.convert();
        ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready && dlg.convbtn->isEnabled(); }, 60000));
        EXPECT_EQ(dlg.bar->value(), 100);
        dlg.closebtn->click();
    }
    EXPECT_EQ(theapp().wavepath, wav);  // an MP3 result leaves the main window's WAVE alone
    {
        Cmp3cnv dlg;
        dlg.dropfiles({qs(dir.file("chain.mp3"))});
        // MP3 in and WAVE out: a decode.
        dlg.dropfiles({qs(dir.file("back.wav"))});
        dlg.convert();
        ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready && dlg.convbtn->isEnabled(); }, 60000));
        EXPECT_TRUE(dlg.playbtn->isEnabled());
        dlg.closebtn->click();
    }
    // Closing after a decode makes back.wav the current WAVE.
    EXPECT_EQ(theapp().wavepath, dir.file("back.wav"));
    Cwavfil a(wav), b(dir.file("back.wav"));
    ASSERT_TRUE(a.openrd());
    ASSERT_TRUE(b.openrd());
    // Within 4410 frames, a tenth of a second: the trip through MP3 may change the length a
    // little.
    EXPECT_NEAR(b.getframes(), a.getframes(), 44100 / 10);
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
}

// What a newcomer does, in order: the converter opened and closed first (its WAVE name is not a
// file yet), then song -> WAVE -> AVI -> MPEG, WAVE -> MP3 by a typed name, play with lyrics,
// record, mix. Every output is proposed, so no Browse is pressed, and no box comes up.
TEST_F(Tools, NewcomerChainNeedsNoBrowseAndNoBox) {
    const std::string bindir = CANZIO_BINDIR;
    if (!plat::fileexists(bindir + "/DIDIvova") || !plat::fileexists(bindir + "/RU3Zevor"))
        GTEST_SKIP() << "encoders not built";
    setenv("CANZIO_AUDIO", "null", 1);
    // Set back to 1 at the end of the test.
    plat::setnullspeed(10);
    theapp().progdir = bindir;
    // The mixer starts from nothing and is reset again at the end.
    audiomixer().reset();
    Cmsgrec rec;
    // No answers: any file dialog opened is recorded, answered with nothing, and counted at the
    // end.
    Canswers browse({});
    Cmaindlg win;
    win.show();
    win.openpath(kar("newcomer.kar", 3));
    const std::string wav = dir.file("newcomer.wav");
    {
        Cmidcnv dlg;
        // Opening and closing the converter sets the WAVE name, though no file is written.
        dlg.closebtn->click();
    }
    EXPECT_EQ(theapp().wavepath, wav);
    // The file must be missing for the checks in the next block.
    ASSERT_FALSE(plat::fileexists(wav));
    {
        // A WAVE name that is not a file counts as no WAVE file.
        Cplaydlg play;
        EXPECT_FALSE(play.player().wavemode);
        EXPECT_FALSE(play.radwave->isEnabled());
        Crecdlg recd(&win);
        EXPECT_EQ(recd.rec().kind, Crecorder::song);
        EXPECT_FALSE(recd.kindbtn[2]->isEnabled());
        Caumixdlg mix;
        EXPECT_TRUE(audiomixer().slot[1].path.empty());
        Cpropdlg props;
        // Filling the page must raise no box, which the check after this block counts.
        props.fillpage(1);
    }
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();

    {
        Cmidcnv dlg;
        ASSERT_TRUE(dlg.convbtn->isEnabled());
        dlg.convbtn->click();
        ASSERT_TRUE(pump([&] { return !dlg.conv.running() && dlg.state == Cmidcnv::ready; }));
        dlg.closebtn->click();
    }
    ASSERT_TRUE(plat::fileexists(wav));
    {
        Cavimak dlg;
        EXPECT_EQ(dlg.aviedit->text(), "newcomer.avi");
        // Choosing MP4 changes the proposed name, and choosing AVI again brings the AVI name back.
        dlg.mp4btn->click();
        EXPECT_EQ(dlg.aviedit->text(), "newcomer.mp4") << "the box shows what will be written";
        dlg.avibtn->click();
        EXPECT_EQ(dlg.aviedit->text(), "newcomer.avi");
        ASSERT_TRUE(dlg.startbtn->isEnabled());
        dlg.startbtn->click();
        ASSERT_TRUE(pump([&] { return dlg.state == Cavimak::ready; }, 60000));
        dlg.closebtn->click();
    }
    double d = 0;
    ASSERT_TRUE(aviprobe(dir.file("newcomer.avi"), d));
    {
        Cmpgcnv dlg;
        // An MPEG name is proposed from the AVI.
        EXPECT_EQ(dlg.outedit->text(), "newcomer.mpg");
        ASSERT_TRUE(dlg.convbtn->isEnabled());
        dlg.convbtn->click();
        ASSERT_TRUE(pump([&] { return dlg.last.started; }, 60000));
        EXPECT_TRUE(dlg.last.ok()) << dlg.last.lastline;
        dlg.closebtn->click();
    }
    EXPECT_TRUE(plat::fileexists(dir.file("newcomer.mpg")));
    {
        Cmp3cnv dlg;
        dlg.show();
        EXPECT_EQ(dlg.inedit->text(), "newcomer.wav");
        EXPECT_EQ(dlg.outedit->text(), "newcomer.mp3");
        dlg.outedit->setFocus();
        dlg.outedit->selectAll();
        // Replaces the selected proposal with a bare name.
        QTest::keyClicks(dlg.outedit, "my first song");
        QTest::keyClick(dlg.outedit, Qt::Key_Return);
        ASSERT_TRUE(dlg.isVisible()) << "Enter in the name box does not close the window";
        // A typed name goes to the working folder with .mp3 added.
        EXPECT_EQ(dlg.outpath, dir.file("my first song.mp3"));
        ASSERT_TRUE(dlg.convbtn->isEnabled());
        dlg.convbtn->click();
        ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready && dlg.convbtn->isEnabled(); }, 60000));
        dlg.closebtn->click();
    }
    EXPECT_TRUE(plat::fileexists(dir.file("my first song.mp3")));
    // Making an MP3 leaves the current WAVE alone.
    EXPECT_EQ(theapp().wavepath, wav);
    {
        Cplaydlg dlg;
        dlg.show();
        EXPECT_TRUE(dlg.radlyr[1]->isChecked());
        dlg.btnplay->click();
        // The lyrics window appears once playing starts.
        ASSERT_TRUE(pump([&] { return dlg.lyrics() != nullptr; }, 5000));
        EXPECT_FALSE(dlg.lyrics()->geometry().intersects(dlg.frameGeometry())) << "the lyrics sit beside the player";
        dlg.btnstop->click();
        ASSERT_TRUE(pump([&] { return dlg.player().state == plstopped; }, 5000));
        dlg.btnclose->click();
    }
    {
        setenv("CANZIO_AUDIO_IN", wav.c_str(), 1);  // the singer: the song's own sound
        Crecdlg dlg(&win);
        dlg.show();
        // Recording starts at once, with no file dialog.
        dlg.startbtn->click();
        ASSERT_EQ(dlg.rec().state, Crecorder::recording);
        // done() is always false, so this simply runs events for 400 ms while recording.
        pump([] { return false; }, 400);
        dlg.stopbtn->click();
        ASSERT_TRUE(pump([&] { return dlg.rec().state == Crecorder::idle; }, 5000));
        dlg.closebtn->click();
        unsetenv("CANZIO_AUDIO_IN");
    }
    // The take becomes the current WAVE in place of the song's.
    const std::string take = theapp().wavepath;
    ASSERT_NE(take, wav);
    ASSERT_TRUE(plat::fileexists(take));
    {
        Caumixdlg dlg;
        Cmixer& m = audiomixer();
        EXPECT_EQ(m.slot[1].path, take);
        // The mix is proposed beside the take: the four-character ".wav" is cut and "-mix.wav"
        // added, so x.wav gives x-mix.wav.
        EXPECT_EQ(m.slot[0].path, take.substr(0, take.size() - 4) + "-mix.wav");
        ASSERT_TRUE(dlg.mixbtn->isEnabled());
        dlg.mixbtn->click();
        // Waits until the mixer is ready and its output exists.
        ASSERT_TRUE(pump([&] { return m.state == Cmixer::ready && m.outexists(); }, 20000));
        dlg.closebtn->click();
    }
    EXPECT_TRUE(rec.boxes.empty()) << rec.last();
    EXPECT_TRUE(browse.asked.empty()) << "a file dialog was opened";
    audiomixer().reset();
    plat::setnullspeed(1);
}

TEST_F(Tools, PlayingAWaveResult) {
    std::string mp3 = dir.file("in.mp3"), out = dir.file("dec.wav"), empty = dir.file("empty.wav");
    writefile(mp3, std::string("ID3"));
    ASSERT_TRUE(writewave(out, 0.5));
    // Zero seconds: a WAVE with no frames.
    ASSERT_TRUE(writewave(empty, 0));
    Cmsgrec rec;
    Cmp3cnv dlg;
    dlg.dropfiles({qs(mp3)});
    dlg.dropfiles({qs(empty)});
    // Playing it is refused with a box, and the dialog stays ready.
    dlg.play();
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "The WAVE file selected is empty\nPlease CONVERT the MP3 file again");
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);

    // A half-second WAVE replaces the output, so Play is enabled.
    dlg.dropfiles({qs(out)});
    ASSERT_TRUE(dlg.playbtn->isEnabled());
    dlg.playbtn->click();
    ASSERT_EQ(dlg.state, Cmp3cnv::playing);
    EXPECT_TRUE(dlg.abortbtn->isEnabled());
    EXPECT_FALSE(dlg.inbrowse->isEnabled());
    // No drops are taken while playing.
    EXPECT_FALSE(dlg.acceptDrops());
    ASSERT_TRUE(pump([&] { return dlg.state == Cmp3cnv::ready; }, 5000));  // to its end
    EXPECT_TRUE(dlg.acceptDrops());
    dlg.playbtn->click();
    ASSERT_EQ(dlg.state, Cmp3cnv::playing);
    // Abort stops the playing at once.
    dlg.abortbtn->click();
    EXPECT_EQ(dlg.state, Cmp3cnv::ready);
    // Still only the one box from the empty file.
    EXPECT_EQ(rec.boxes.size(), 1u) << rec.last();
}

// The mnemonics as a user presses them: Alt+O is the output's Browse, Alt+A aborts.
TEST_F(Tools, MnemonicsReachTheirButtons) {
    std::string avi = dir.file("in.avi");
    ASSERT_TRUE(writeavihead(avi, 300));
    setcuravi(avi);
    Cmpgcnv dlg;
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    // The keys reach the dialog only once it is the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    {
        Canswers ans({dir.file("out.mpg")});
        QTest::keyClick(&dlg, Qt::Key_O, Qt::AltModifier);
        QTest::qWait(250);  // a mnemonic presses its button visibly, the click follows
        ASSERT_EQ(ans.asked.size(), 1u);
    }
    EXPECT_EQ(dlg.outedit->text(), "out.mpg");
    // A 30-second sleep keeps the encoder running until the abort.
    fake(" 5%1\\n", 30);
    // Alt+C starts the conversion.
    QTest::keyClick(&dlg, Qt::Key_C, Qt::AltModifier);
    QTest::qWait(250);
    ASSERT_EQ(dlg.state, Cmpgcnv::running);
    QTest::keyClick(&dlg, Qt::Key_A, Qt::AltModifier);
    QTest::qWait(250);
    EXPECT_EQ(dlg.state, Cmpgcnv::ready);
    // Waits for the aborted run to report back.
    ASSERT_TRUE(pump([&] { return dlg.last.started; }));
    EXPECT_TRUE(dlg.last.aborted);
}
