#include "platform/midiport.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/alsaenum.h"
#include "platform/timer.h"

namespace plat {
namespace {

std::mutex synthmx;
synthfactory synthmake;

// ALSA sequencer: client "Canzio", one port subscribed to the chosen destination. Events go out
// directly, so a long message has left when longmsg returns.
class Cseqport : public Cmidiport {
public:
    ~Cseqport() override { close(); }

    bool open(const std::string& dest) {
        snd_seq_addr_t to;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
            seq = nullptr;
            return false;
        }
        snd_seq_set_client_name(seq, "Canzio");
        port = snd_seq_create_simple_port(seq, "Canzio", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0 || snd_seq_parse_address(seq, &to, dest.c_str()) < 0 ||
            snd_seq_connect_to(seq, port, to.client, to.port) < 0 || snd_midi_event_new(16, &enc) < 0) {
            close();
            return false;
        }
        return true;
    }

    void shortmsg(uint32_t word) override {
        if (!seq) return;
        uint8_t b[3] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)};
        int n = (b[0] & 0xf0) == 0xc0 || (b[0] & 0xf0) == 0xd0 ? 2 : 3;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_midi_event_reset_encode(enc);
        if (snd_midi_event_encode(enc, b, n, &ev) != n || ev.type == SND_SEQ_EVENT_NONE) return;
        send(ev);
    }

    void longmsg(const uint8_t* bytes, size_t n, std::function<void()> done) override {
        if (seq && n) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_sysex(&ev, unsigned(n), const_cast<uint8_t*>(bytes));
            send(ev);
        }
        if (done) done();
    }

    void reset() override {
        if (!seq) return;
        snd_seq_drop_output(seq);
        for (uint32_t ch = 0; ch < 16; ++ch) {
            shortmsg(0x7bb0 + ch);
            shortmsg(0x78b0 + ch);
        }
    }

    void close() override {
        if (enc) snd_midi_event_free(enc);
        enc = nullptr;
        if (seq) snd_seq_close(seq);
        seq = nullptr;
    }

private:
    snd_seq_t* seq = nullptr;
    snd_midi_event_t* enc = nullptr;
    int port = -1;

    void send(snd_seq_event_t& ev) {
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_event_output_direct(seq, &ev);
    }
};

// Null back end: every message is kept with its time; a long message takes MIDI's time to send.
std::mutex logmx;
std::vector<midilogent> midilog;
std::atomic<int> sysexus{320};

class Cnullport : public Cmidiport {
public:
    ~Cnullport() override { close(); }

    void shortmsg(uint32_t word) override { log({midilogent::shortm, 0, word, {}}); }

    void longmsg(const uint8_t* bytes, size_t n, std::function<void()> done) override {
        log({midilogent::longm, 0, 0, std::vector<uint8_t>(bytes, bytes + n)});
        int ms = int((int64_t(n) * sysexus + 999) / 1000);
        std::lock_guard<std::mutex> l(mx);
        if (closed) return;
        ++inflight;
        unsigned id = settimer(ms, [this, done = std::move(done)](unsigned) {
            if (done) done();
            std::lock_guard<std::mutex> l(mx);
            --inflight;
            cv.notify_all();
        });
        if (!id) {
            --inflight;
        }
    }

    void reset() override { log({midilogent::resetm, 0, 0, {}}); }

    void close() override {
        std::unique_lock<std::mutex> l(mx);
        if (closed) return;
        cv.wait(l, [this] { return inflight == 0; });
        closed = true;
        l.unlock();
        log({midilogent::closem, 0, 0, {}}, true);
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mx;
    std::condition_variable cv;
    int inflight = 0;
    bool closed = false;

    void log(midilogent e, bool last = false) {
        {
            std::lock_guard<std::mutex> l(mx);
            if (closed && !last) return;
        }
        e.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard<std::mutex> l(logmx);
        midilog.push_back(std::move(e));
    }
};

}  // namespace

void setsynthport(synthfactory make) {
    std::lock_guard<std::mutex> l(synthmx);
    synthmake = std::move(make);
}

std::unique_ptr<Cmidiport> openmidiport(int device) {
    std::string name = midioutname(device);
    if (name == "synth") {
        synthfactory make;
        {
            std::lock_guard<std::mutex> l(synthmx);
            make = synthmake;
        }
        return make ? make() : nullptr;
    }
    if (name == "null") return std::make_unique<Cnullport>();
    if (name.empty()) return nullptr;
    auto p = std::make_unique<Cseqport>();
    if (!p->open(name)) return nullptr;
    return p;
}

std::vector<midilogent> nullmidilog() {
    std::lock_guard<std::mutex> l(logmx);
    return midilog;
}

void clearnullmidilog() {
    std::lock_guard<std::mutex> l(logmx);
    midilog.clear();
}

void setnullsysexus(int usperbyte) { sysexus = usperbyte < 0 ? 0 : usperbyte; }

}  // namespace plat
