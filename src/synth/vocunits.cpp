#include "synth/vocunits.h"

#include <array>

namespace {
std::array<double, 128> maketable() {
    std::array<double, 128> t{};
    for (int k = 0; k < 128; ++k) t[k] = std::round(440.0 * std::exp2((k - 69) / 12.0) * 1000.0) / 1000.0;
    return t;
}
const std::array<double, 128> keytable = maketable();
}  // namespace

double keyhz(int k) {
    if (k < 0) k = 0;
    if (k > 127) k = 127;
    return keytable[static_cast<size_t>(k)];
}
