// One "MTrk" chunk: its events in file order. The track owns them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/midev.h"

class Cbytesrc;

class Ctrack {
public:
    Ctrack() = default;
    virtual ~Ctrack() = default;
    Ctrack(const Ctrack&) = delete;
    Ctrack& operator=(const Ctrack&) = delete;

    // Reads one track chunk at the source's position. On failure the events read so far stay.
    bool rdmidi(Cbytesrc& src);
    // Puts the event at the tail of the list.
    Cmidev* append(std::unique_ptr<Cmidev> ev);
    size_t size() const { return evs.size(); }

    // Walk either the list (head to tail through next) or evs; both hold the same events in file order.
    Cmidev* head = nullptr;
    Cmidev* tail = nullptr;
    std::vector<std::unique_ptr<Cmidev>> evs;
    uint32_t nlyric = 0;  // meta events of type 5
    uint32_t ntext = 0;   // meta events of type 1
};
