// The instrument of one preset zone: a zone player per instrument zone, stereo pairs matched.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/zonply.h"

class Cinsply {
public:
    // preszone: the preset zone's generators before its instrument generator.
    Cinsply(Crendctx& ctx, Csf2file& bank, int chan, const Cctlstate& ctl, size_t inst, Cgenrange preszone);
    virtual ~Cinsply();

    // Passes a message to the zone players that sound (all of them for note on and control
    // change); adds to xs the exclusive classes the message started.
    void command(int cmd, int d1, int d2, uint32_t serial, std::vector<int>& xs);
    // An exclusive class X sounded: zone players of class X other than skip release their voices.
    void exclusive(int x, const Czonply* skip, uint32_t serial);
    void setpresglobal(Cgenrange r);
    void render(uint32_t n, float* const* scratch);
    void count();

    int sounding = 0;
    int chan;
    Cgenrange instglobal;
    // In reverse of the instrument's zone order.
    std::vector<std::unique_ptr<Czonply>> zones;
};
