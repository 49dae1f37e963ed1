#include "midi/midev.h"

#include "midi/bytesrc.h"
#include "platform/msgbox.h"

Csysexev::Csysexev(int32_t time, uint8_t stat, uint32_t length) : Cmidev(time, stat), length(length) {}

// The caller has checked that length fits in the track's chunk; the file may still end early.
// The buffer is only allocated once the bytes are known to be there.
bool Csysexev::rdmidi(Cbytesrc& src) {
    if (length > src.left()) {
        plat::errorbox("Csysexev::rdmidi\nError while reading system exclusive");
        return false;
    }
    buf = std::make_unique<uint8_t[]>(size_t(length) + 1);
    buf[0] = stat;
    src.read(buf.get() + 1, length);
    return true;
}

bool Cmetaev::rdmidi(Cbytesrc& src) {
    if (length > src.left()) {
        plat::errorbox("Cmetaev::rdmidi\nError while reading meta event");
        return false;
    }
    if (length) {
        buf = std::make_unique<uint8_t[]>(length);
        src.read(buf.get(), length);
    }
    return true;
}

uint32_t Cmetaev::tempo() const {
    if (stat != metatempo || length != 3 || !buf) return 0;
    return uint32_t(buf[0]) << 16 | uint32_t(buf[1]) << 8 | buf[2];
}
