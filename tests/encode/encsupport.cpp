/*
 * Helpers for the encoder tests. runprog drives a Cconrun to its end and gathers what it prints,
 * and which searches PATH. fakeprogram writes shell scripts, and makeavi asks ffmpeg for a small
 * AVI. makewave writes 16-bit PCM WAVE files with a fixed 44-byte header, and wavefacts reads back
 * only that layout. writelongsong builds a karaoke MIDI song long enough to be stopped midway.
 */
#include "encsupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "platform/conrun.h"

// The output callback can run on the runner's thread. It drains getout in chunks of at most 511
// bytes, and the mutex keeps two callbacks from appending to r.out at once.
Cprogout runprog(const std::string& prog, const std::vector<std::string>& args) {
    Cprogout r;
    std::mutex m;
    // The callback is handed to the constructor before run exists, so it reaches the runner
    // through self, which is set before start() can call it.
    Cconrun* self = nullptr;
    Cconrun run(prog, {}, [&](size_t) {
        char buf[512];
        std::lock_guard<std::mutex> lk(m);
        while (size_t n = self->getout(buf, sizeof buf - 1)) r.out.append(buf, n);
        // Each callback ends what it drained with '\n', which is how separate pieces of output
        // become the lines of r.out.
        r.out += '\n';
    });
    self = &run;
    run.start(args);
    // wait() must return before r is read or returned, because the callback still writes to r and
    // m by reference.
    run.wait();
    r.code = run.exitcode();
    return r;
}

// The loop runs while at <= size, so an empty entry after a final ':' is also tried. The first
// candidate that access() finds executable wins, and "/usr/bin:/bin" is used when PATH is unset.
std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string cand = p.substr(at, end - at) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        at = end + 1;
    }
    return "";
}

void fakeprogram(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    writefile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
}

// With pal the picture is 352x288 at 25 frames/s, otherwise 352x240 at 30000/1001. The sound is a
// 440 Hz stereo sine at 44100 Hz, and -y overwrites an older file. The result is true only when
// ffmpeg exits with 0.
bool makeavi(const std::string& path, bool pal, double seconds) {
    std::string ff = which("ffmpeg");
    if (ff.empty()) return false;
    std::string t = std::to_string(seconds);
    Cprogout r = runprog(ff, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              pal ? "testsrc=size=352x288:rate=25" : "testsrc=size=352x240:rate=30000/1001", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", t, "-c:v", "rawvideo",
                              "-pix_fmt", "pal8", "-c:a", "pcm_s16le", "-ac", "2", path});
    return r.code == 0;
}

namespace {
// The helpers write and read little-endian, as RIFF stores its numbers.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
uint32_t get32(const std::vector<unsigned char>& b, size_t at) {
    // The top byte is cast to uint32_t before the shift by 24, since it would otherwise be shifted
    // as an int and a value of 0x80 or more would overflow.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
}  // namespace

// For 44100 Hz, 2 channels and 44100 frames, data is 176400 bytes and the RIFF size is 176436. The
// file is 176444 bytes, which is the data + 44 == size rule that wavefacts checks.
void makewave(const std::string& path, unsigned rate, unsigned channels, unsigned frames) {
    std::string s = "RIFF";
    uint32_t data = frames * channels * 2;
    put32(s, 36 + data);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, static_cast<uint16_t>(channels));
    put32(s, rate);
    put32(s, rate * channels * 2);
    put16(s, static_cast<uint16_t>(channels * 2));
    put16(s, 16);
    s += "data";
    put32(s, data);
    for (unsigned i = 0; i < frames; ++i) {
        // Amplitude 8000, with the same value written to every channel of a frame.
        auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
        for (unsigned c = 0; c < channels; ++c) put16(s, static_cast<uint16_t>(v));
    }
    writefile(path, s);
}

bool wavefacts(const std::string& path, unsigned& frames, unsigned& rate, unsigned& channels) {
    auto b = readfile(path);
    // Every offset is fixed (fmt at 12, the data tag at 36), so a file with any other chunk before
    // its data is refused.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(b.data() + 36, "data", 4) != 0)
        return false;
    channels = b[22] | (b[23] << 8);
    rate = get32(b, 24);
    unsigned bits = b[34] | (b[35] << 8);
    uint32_t data = get32(b, 40);
    if (bits != 16 || channels == 0 || data + 44 != b.size()) return false;
    // Frames are data bytes over 2 * channels; 176400 / 4 gives 44100 for the example above.
    frames = data / (2 * channels);
    return true;
}

// CANZIO_BINDIR is defined by the build.
std::string bindir() { return CANZIO_BINDIR; }

// At 480 ticks per quarter and the default tempo, a 240-tick note lasts a quarter second. Each
// syllable text sits on its note's tick, and notes start every 480 ticks. Pitches climb through 24
// semitones from 48, and every eighth syllable begins with '/'.
void writelongsong(const std::string& path, int n) {
    Cmidiwriter w(480);
    w.track();
    w.text(0, "@TLong");
    w.program(0, 0, 0);
    for (int i = 0; i < n; ++i) {
        w.text(i == 0 ? 0 : 240, i % 8 == 0 ? "/la" : " la");
        w.noteon(0, 0, static_cast<uint8_t>(48 + i % 24), 100);
        w.noteoff(240, 0, static_cast<uint8_t>(48 + i % 24));
    }
    w.endtrack(0);
    w.save(path);
}
