// Events of a song. Every event sits in its track's list in file order with its absolute tick
// time; readers tell them apart through the virtual accessors, whose base values are 0 / null.
#pragma once
#include <cstdint>
#include <memory>

class Cbytesrc;

enum evkind : int { evchan = 0, evsysex = 1, evmeta = 2 };

// Meta event types the program looks at.
constexpr int metatext = 1;
constexpr int metacopyright = 2;
constexpr int metalyric = 5;
constexpr int metaeot = 0x2f;
constexpr int metatempo = 0x51;

class Cmidev {
public:
    Cmidev(int32_t time, uint8_t stat) : time(time), stat(stat) {}
    virtual ~Cmidev() = default;
    Cmidev(const Cmidev&) = delete;
    Cmidev& operator=(const Cmidev&) = delete;

    virtual int kind() const = 0;           // evchan, evsysex or evmeta
    virtual int status() const { return 0; }
    virtual int cmd() const { return 0; }   // status >> 4: 8 to 14
    virtual int chan() const { return 0; }  // status & 15
    virtual int data1() const { return 0; }
    virtual int data2() const { return 0; }
    // Sysex: len() + 1 bytes, the F0/F7 byte first. Meta: exactly len() bytes, not terminated,
    // null when len() is 0.
    virtual const uint8_t* data() const { return nullptr; }
    virtual uint32_t len() const { return 0; }
    virtual int metatyp() const { return 0; }
    virtual uint32_t tempo() const { return 0; }  // microseconds per quarter note; 0 when none

    Cmidev* next = nullptr;
    Cmidev* prev = nullptr;
    int32_t time;  // absolute tick from the start of the track, never negative
    uint8_t stat;  // channel status byte, F0/F7 for sysex, the type byte for meta events
};

// Channel message. Data bytes are 7-bit (0..127); data2 is 0 for one-byte messages.
class Cchanev : public Cmidev {
public:
    Cchanev(int32_t time, uint8_t stat, uint8_t d1, uint8_t d2) : Cmidev(time, stat), d1(d1), d2(d2) {}
    int kind() const override { return evchan; }
    int status() const override { return stat; }
    int cmd() const override { return stat >> 4; }
    int chan() const override { return stat & 15; }
    int data1() const override { return d1; }
    int data2() const override { return d2; }

    uint8_t d1, d2;
};

// System exclusive (F0 or F7). status() stays 0; the byte is data()[0].
class Csysexev : public Cmidev {
public:
    Csysexev(int32_t time, uint8_t stat, uint32_t length);
    int kind() const override { return evsysex; }
    const uint8_t* data() const override { return buf.get(); }
    uint32_t len() const override { return length; }

    // Reads the length data bytes; fails with its message box when they are not there.
    bool rdmidi(Cbytesrc& src);

    uint32_t length;
    std::unique_ptr<uint8_t[]> buf;  // length + 1 bytes
};

class Cmetaev : public Cmidev {
public:
    Cmetaev(int32_t time, uint8_t type, uint32_t length) : Cmidev(time, type), length(length) {}
    int kind() const override { return evmeta; }
    const uint8_t* data() const override { return buf.get(); }
    uint32_t len() const override { return length; }
    int metatyp() const override { return stat; }
    uint32_t tempo() const override;  // a Set Tempo of length 3, else 0

    bool rdmidi(Cbytesrc& src);

    uint32_t length;
    std::unique_ptr<uint8_t[]> buf;  // null when length is 0
};
