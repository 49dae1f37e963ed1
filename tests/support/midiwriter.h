// Builds Standard MIDI files in memory for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Cmidiwriter {
public:
    explicit Cmidiwriter(uint16_t division = 480, uint16_t format = 1) : division(division), format(format) {}

    // Starts a new track; events below go to it.
    void track();
    // Raw event bytes after a delta time (running status is the caller's business).
    void event(uint32_t delta, const std::vector<uint8_t>& bytes);
    // Bytes as they are, with no delta time in front (for malformed tracks).
    void raw(const std::vector<uint8_t>& bytes);
    void meta(uint32_t delta, uint8_t type, const std::string& data);
    void tempo(uint32_t delta, uint32_t usperquarter);
    void noteon(uint32_t delta, uint8_t chan, uint8_t key, uint8_t vel);
    void noteoff(uint32_t delta, uint8_t chan, uint8_t key);
    void program(uint32_t delta, uint8_t chan, uint8_t prog);
    void control(uint32_t delta, uint8_t chan, uint8_t cc, uint8_t value);
    void text(uint32_t delta, const std::string& t) { meta(delta, 1, t); }
    void lyric(uint32_t delta, const std::string& t) { meta(delta, 5, t); }
    void endtrack(uint32_t delta = 0) { meta(delta, 0x2f, ""); }

    std::vector<uint8_t> bytes() const;
    bool save(const std::string& path) const;

    static void putvlq(std::vector<uint8_t>& out, uint32_t v);

private:
    uint16_t division, format;
    std::vector<std::vector<uint8_t>> tracks;
};
