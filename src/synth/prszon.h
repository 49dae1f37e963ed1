// One zone of a preset: the player of its instrument, if it names one.
#pragma once
#include <memory>

#include "synth/insply.h"

class Cprszon {
public:
    // range: the zone's preset generators; the first instrument generator in it picks the instrument.
    Cprszon(Crendctx& ctx, Csf2file& bank, int chan, const Cctlstate& ctl, Cgenrange range);
    virtual ~Cprszon();

    bool hasinst() const { return ins != nullptr; }
    int sounding() const { return ins ? ins->sounding : 0; }
    // A note on reaches the instrument only inside the zone's key and velocity ranges.
    bool answers(int key, int vel) const { return key >= keylo && key <= keyhi && vel >= vello && vel <= velhi; }

    int chan;
    int keylo = 0, keyhi = 127, vello = 0, velhi = 127;
    std::unique_ptr<Cinsply> ins;
};
