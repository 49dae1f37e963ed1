// Builds small SoundFont 2 files for tests: the records as given plus the terminal records,
// each sample followed by 46 zero frames.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Csf2writer {
    using Cgens = std::vector<std::pair<uint16_t, uint16_t>>;  // (operator, amount) per zone
    struct Cpre {
        std::string name;
        uint16_t preset = 0, bank = 0;
        std::vector<Cgens> zones;
    };
    struct Cins {
        std::string name;
        std::vector<Cgens> zones;
    };
    struct Csmp {
        std::string name;
        std::vector<int16_t> data;
        uint32_t lpstart = 0, lpend = 0;  // relative to the first frame
        uint32_t rate = 44100;
        uint8_t root = 60;
        int8_t corr = 0;
        uint16_t link = 0, type = 1;
    };
    std::vector<Cpre> presets;
    std::vector<Cins> insts;
    std::vector<Csmp> samples;

    std::vector<uint8_t> build() const;

    // A bank of one preset over one instrument whose zone plays sample 0 (operator 53).
    static Csf2writer simple(std::vector<int16_t> data);
};

// Offset of the first chunk header with this identifier (a LIST's type counts too), or npos.
size_t findchunk(const std::vector<uint8_t>& f, const char* id);
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v);
uint32_t get32(const std::vector<uint8_t>& f, size_t at);
