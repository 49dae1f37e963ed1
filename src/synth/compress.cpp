#include "synth/compress.h"

#include <cmath>

void Ccomp::reset(int mastervol, int complevel) {
    pre = float(std::pow(10.0, 0.05 * mastervol));
    post = float(std::pow(10.0, 0.05 * complevel));
    G = 1;
    slope = 0;
    target = 1;
    release = 0;
    N = 0;
    base = 1;
    k = 0;
}

