/*
 * Assembles a Standard MIDI file in memory. Each event call writes a variable-length delta time
 * and the event bytes to the end of the last track, and starts a first track if there is none.
 * bytes() wraps the tracks in an MThd header and one MTrk chunk each. Within a track, events must
 * be added in playing order. track() starts the next track, and an end-of-track event is written
 * only when endtrack is called.
 */
#include "support/midiwriter.h"

#include <fstream>

// Writes v as a MIDI variable-length quantity: seven bits per byte, most significant group first,
// with the top bit set on every byte but the last. The groups are collected low first in buf and
// pushed in reverse. Example: 200 becomes 0x81 0x48. A 32-bit value needs at most five bytes.
void Cmidiwriter::putvlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7f;
    while (v >>= 7) buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7f));
    while (n) out.push_back(buf[--n]);
}

void Cmidiwriter::track() { tracks.emplace_back(); }

void Cmidiwriter::event(uint32_t delta, const std::vector<uint8_t>& bytes) {
    if (tracks.empty()) track();
    putvlq(tracks.back(), delta);
    tracks.back().insert(tracks.back().end(), bytes.begin(), bytes.end());
}

void Cmidiwriter::raw(const std::vector<uint8_t>& bytes) {
    if (tracks.empty()) track();
    tracks.back().insert(tracks.back().end(), bytes.begin(), bytes.end());
}

// A meta event is 0xFF, then the type, then the data length as a variable-length quantity, then
// the data itself.
void Cmidiwriter::meta(uint32_t delta, uint8_t type, const std::string& data) {
    std::vector<uint8_t> b{0xff, type};
    putvlq(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    event(delta, b);
}

// The tempo data is the low three bytes of us, big-endian. For example, 500000 gives 07 A1 20.
void Cmidiwriter::tempo(uint32_t delta, uint32_t us) {
    std::string d{static_cast<char>(us >> 16), static_cast<char>(us >> 8), static_cast<char>(us)};
    meta(delta, 0x51, d);
}

void Cmidiwriter::noteon(uint32_t delta, uint8_t chan, uint8_t key, uint8_t vel) {
    event(delta, {static_cast<uint8_t>(0x90 | chan), key, vel});
}
void Cmidiwriter::noteoff(uint32_t delta, uint8_t chan, uint8_t key) {
    // Note off always carries velocity 64. chan is ORed into the status byte's low nibble, so only
    // 0 to 15 keeps the message kind.
    event(delta, {static_cast<uint8_t>(0x80 | chan), key, 64});
}
void Cmidiwriter::program(uint32_t delta, uint8_t chan, uint8_t prog) {
    event(delta, {static_cast<uint8_t>(0xc0 | chan), prog});
}
void Cmidiwriter::control(uint32_t delta, uint8_t chan, uint8_t cc, uint8_t value) {
    event(delta, {static_cast<uint8_t>(0xb0 | chan), cc, value});
}

std::vector<uint8_t> Cmidiwriter::bytes() const {
    // The header chunk always has length 6: format, track count and division, each as a big-endian
    // 16-bit value.
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    put16(format);
    put16(static_cast<uint16_t>(tracks.size()));
    put16(division);
    for (const auto& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        uint32_t n = static_cast<uint32_t>(t.size());
        // Each track's length is its byte count as a big-endian 32-bit value. Nothing is added to
        // the track here, so an end-of-track event must already be in it.
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// The whole image is built before the file is opened. Returns false if the open or the write
// leaves the stream failed.
bool Cmidiwriter::save(const std::string& path) const {
    auto b = bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}
