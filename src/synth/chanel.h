// One MIDI channel of a rendering: its messages in time order, its bank and program, and the
// preset player that sounds its notes.
#pragma once
#include <cstdint>
#include <memory>

#include "base/evlist.h"
#include "synth/prsply.h"

struct Crendctx;

class Cchanel {
public:
    Cchanel(Crendctx& ctx, int chan);
    virtual ~Cchanel();
    Cchanel(const Cchanel&) = delete;
    Cchanel& operator=(const Cchanel&) = delete;

    // n frames from ctx.wrpos on, dispatching the channel's messages at their frames. Moves
    // ctx.wrpos along while messages remain; the driver sets it for the next channel.
    void render(uint32_t n);
    // Handles one channel message (cmd = status >> 4).
    void command(uint8_t cmd, uint8_t d1, uint8_t d2);
    // Back to the start of the song: the player goes, program 0; the bank stays.
    void reset();
    // Dispatches every message not yet dispatched.
    void flush();

    Crendctx& ctx;
    Cevlist events;
    int chan;
    int32_t bank;
    int32_t program = 0;
    double curtick = 0;
    std::unique_ptr<Cprsply> player;
    Cevnode* cursor = nullptr;

    // controller state
    // (end of controller state)

private:
    void dispatch(const Cevnode* e);
};
