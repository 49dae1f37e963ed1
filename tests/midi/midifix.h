// Helpers for reading MIDI bytes made by the tests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midfil.h"
#include "support/midiwriter.h"

// The Cmidfil comes back whether or not the read worked, so a test can inspect what was kept; the
// outcome goes to ok only when a pointer is given.
inline std::unique_ptr<Cmidfil> readbytes(const std::vector<uint8_t>& b, bool* ok = nullptr) {
    auto mf = std::make_unique<Cmidfil>("test.mid");
    bool r = mf->rdmidi(b.data(), b.size());
    if (ok) *ok = r;
    return mf;
}

// Follows next from head, so the vector keeps the list's own order.
inline std::vector<const Cmidev*> events(const Ctrack& t) {
    std::vector<const Cmidev*> out;
    for (const Cmidev* e = t.head; e; e = e->next) out.push_back(e);
    return out;
}

inline std::string text(const Cmidev* e) { return std::string(reinterpret_cast<const char*>(e->data()), e->len()); }
