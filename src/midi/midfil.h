// A Standard MIDI or karaoke file read whole into tracks of events.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/namfil.h"
#include "midi/midev.h"
#include "midi/track.h"

class Cmidfil : public Cnamfil {
public:
    explicit Cmidfil(std::string path) : Cnamfil(std::move(path)) {}
    // Also clears the process-wide channel table (clrinfo).
    ~Cmidfil() override;

    // Reads the file named at construction; sets loaded to the result. On failure it shows the
    // message boxes and the tracks read so far stay (the caller deletes the object).
    bool rdmidi();
    // The same from bytes in memory (the path is only kept as the name).
    bool rdmidi(const uint8_t* p, size_t n);

    uint16_t ntracks = 0;                         // the header's count
    std::vector<std::unique_ptr<Ctrack>> tracks;  // those read, in order (all of them once loaded)
    uint16_t division = 0;                        // ticks per quarter note, whatever its top bit
    bool loaded = false;
    uint32_t lyrtrk = 0;  // index of the lyrics track
    uint32_t lyrtyp = 0;  // 1 (text) or 5 (lyric) events carry the lyrics; 0: no lyrics
    uint16_t format = 0;
};
