// MIDI output of the current song on the null port, which records what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "midi/midfil.h"
#include "midifix.h"
#include "platform/alsaenum.h"
#include "platform/midiport.h"

namespace {

// Records every notice handed to the device callback; the callback keeps this, so a Cnotes must
// outlive the port it was given to.
struct Cnotes {
    std::vector<plat::note> got;
    plat::devfn fn() {
        return [this](plat::note w, int) { got.push_back(w); };
    }
};

// A song with a program change C3 0A and a 5-byte sysex F0 7E 7F 09 01 F7.
std::unique_ptr<Cmidfil> song() {
    Cmidiwriter w;
    w.track();
    w.program(0, 3, 10);
    // The 0x05 is the sysex length; the log later shows the six bytes sent without it.
    w.event(0, {0xf0, 0x05, 0x7e, 0x7f, 0x09, 0x01, 0xf7});
    w.endtrack();
    return readbytes(w.bytes());
}

// Returns the first event of that kind in track 0, or nullptr; callers looking for evchan
// dereference the result unchecked.
const Cmidev* find(const Cmidfil& m, int kind) {
    for (const Cmidev* e = m.tracks[0]->head; e; e = e->next)
        if (e->kind() == kind) return e;
    return nullptr;
}

// Stores each short word in the caller's vector and finishes a long message at once by calling
// done, so nothing is left pending.
class Cfakeport : public plat::Cmidiport {
public:
    explicit Cfakeport(std::vector<uint32_t>* out) : out(out) {}
    void shortmsg(uint32_t w) override { out->push_back(w); }
    void longmsg(const uint8_t*, size_t, std::function<void()> done) override { done(); }
    void reset() override {}
    void close() override {}
    std::vector<uint32_t>* out;
};

}  // namespace

class Midout : public ::testing::Test {
protected:
    // Selects the null port, empties its log and sets 320 per sysex byte; TearDown restores that
    // value so a slower setting from one test does not carry over.
    void SetUp() override {
        setenv("CANZIO_AUDIO", "null", 1);
        plat::clearnullmidilog();
        plat::setnullsysexus(320);
        mf = song();
        ASSERT_TRUE(mf->loaded);
    }
    void TearDown() override { plat::setnullsysexus(320); }
    std::unique_ptr<Cmidfil> mf;
    plat::Cevqueue q;
    Cnotes notes;
};

TEST_F(Midout, MessagesAsTheDeviceGetsThem) {
    ASSERT_TRUE(mf->midopen(-1, &q, notes.fn()));
    EXPECT_TRUE(notes.got.empty());  // the open is reported later, through the queue
    EXPECT_FALSE(mf->midopen(-1, &q, notes.fn()));  // one output per song
    mf->midshort(*find(*mf, evchan));
    const Cmidev* sx = find(*mf, evsysex);
    ASSERT_NE(sx, nullptr);
    mf->midlong(*sx);
    EXPECT_TRUE(mf->midpending());
    // The notices arrive only when the queue is pumped, until two are in or 2000 passes.
    ASSERT_TRUE(q.pump([&] { return notes.got.size() == 2; }, 2000));
    EXPECT_EQ(notes.got, (std::vector<plat::note>{plat::note::mom_open, plat::note::mom_done}));
    EXPECT_EQ(mf->midunprep(), 0);
    EXPECT_FALSE(mf->midpending());
    mf->notesoff();
    mf->midclose();
    EXPECT_FALSE(mf->midisopen());
    mf->midshort(*find(*mf, evchan));  // after the close: lost, not sent
    q.pump([&] { return notes.got.size() == 3; }, 1000);
    EXPECT_EQ(notes.got.back(), plat::note::mom_close);

    auto log = plat::nullmidilog();
    // One program change, one sysex, then 32 from notesoff (controllers 0x7B and 0x78 for each of
    // 16 channels), then reset and close; the short message sent after the close adds nothing.
    ASSERT_EQ(log.size(), 1u + 1 + 32 + 2);
    EXPECT_EQ(log[0].what, plat::midilogent::shortm);
    // The word packs the status 0xC3 in its low byte and the program 0x0A above it.
    EXPECT_EQ(log[0].word, 0x0AC3u);
    EXPECT_EQ(log[1].what, plat::midilogent::longm);
    EXPECT_EQ(log[1].bytes, (std::vector<uint8_t>{0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}));
    for (uint32_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(log[2 + 2 * ch].word, 0x7bb0 + ch);
        EXPECT_EQ(log[3 + 2 * ch].word, 0x78b0 + ch);
    }
    EXPECT_EQ(log[34].what, plat::midilogent::resetm);
    EXPECT_EQ(log[35].what, plat::midilogent::closem);
}

TEST_F(Midout, CloseWaitsForALongMessageInFlight) {
    // 20000 for each of the six bytes sent makes 120 ms, so a close that waits lands at least
    // about that long after the first log entry.
    plat::setnullsysexus(20000);  // 6 bytes: 120 ms
    ASSERT_TRUE(mf->midopen(-1, &q, notes.fn()));
    mf->midlong(*find(*mf, evsysex));
    mf->midclose();
    auto log = plat::nullmidilog();
    ASSERT_EQ(log.back().what, plat::midilogent::closem);
    // 115 rather than 120 leaves room for timer rounding.
    EXPECT_GE(log.back().ms - log[0].ms, 115.0);
    q.pump([&] { return notes.got.size() == 3; }, 1000);
    // The done notice came before the close notice, never after it.
    EXPECT_EQ(notes.got, (std::vector<plat::note>{plat::note::mom_open, plat::note::mom_done, plat::note::mom_close}));

    // Without one pending the close is immediate.
    plat::clearnullmidilog();
    // An empty callback is accepted.
    ASSERT_TRUE(mf->midopen(-1, &q, {}));
    mf->midclose();
    log = plat::nullmidilog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_LT(log[1].ms, 50.0);
}

// A second thread keeps sending while the main thread closes; the close must be the last entry
// logged, so no message slips in after it.
TEST_F(Midout, NothingReachesThePortAfterCloseFromAnotherThread) {
    ASSERT_TRUE(mf->midopen(-1, &q, {}));
    std::atomic<bool> run{true};
    const Cmidev* pc = find(*mf, evchan);
    std::thread timer([&] {
        while (run) mf->midshort(*pc);
    });
    // The sleep lets the thread start sending before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mf->midclose();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run = false;
    timer.join();
    auto log = plat::nullmidilog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().what, plat::midilogent::closem);
}

TEST_F(Midout, OwnSynthesizerIsFirstAndOpensThroughItsFactory) {
    auto devs = plat::midioutdevs();
    ASSERT_GE(devs.size(), 2u);
    EXPECT_EQ(devs[0].name, "Canzio synthesizer");
    // Device 0 fails to open until a factory is registered.
    EXPECT_FALSE(mf->midopen(0, &q, {}));  // nothing registered
    std::vector<uint32_t> got;
    plat::setsynthport([&] { return std::make_unique<Cfakeport>(&got); });
    ASSERT_TRUE(mf->midopen(0, &q, {}));
    mf->midshort(*find(*mf, evchan));
    mf->midclose();
    // Unregistering matters, since the factory captures the local got by reference.
    plat::setsynthport({});
    EXPECT_EQ(got, (std::vector<uint32_t>{0x0AC3}));
    // Messages went to the fake port alone, none to the null port.
    EXPECT_TRUE(plat::nullmidilog().empty());
    EXPECT_FALSE(mf->midopen(99, &q, {}));  // no such device
}
