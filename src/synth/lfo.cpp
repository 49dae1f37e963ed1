#include "synth/lfo.h"

#include <cmath>

#include "synth/vocunits.h"

void Clfo::finalize() {
    dticks = (delay == 0 || delay == -32768) ? 0 : tcticks(delay);
    double f = 8.176 * std::exp2(freq / 1200.0);
    step = static_cast<float>(4.0 * f / ctlrate);
}
