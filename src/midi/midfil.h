// A Standard MIDI or karaoke file read whole into tracks of events.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/namfil.h"
#include "midi/midev.h"
#include "midi/track.h"
#include "platform/notify.h"

namespace plat {
class Cmidiport;
}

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
    // Why the last rdmidi() failed, for one line after the file's name ("not a MIDI file").
    const std::string& rdproblem() const { return rdwhy; }

    uint16_t ntracks = 0;                         // the header's count
    std::vector<std::unique_ptr<Ctrack>> tracks;  // those read, in order (all of them once loaded)
    uint16_t division = 0;                        // ticks per quarter note, whatever its top bit
    bool loaded = false;
    uint32_t lyrtrk = 0;  // index of the lyrics track
    uint32_t lyrtyp = 0;  // 1 (text) or 5 (lyric) events carry the lyrics; 0: no lyrics
    uint16_t format = 0;
    std::string rdwhy;

    // The encoding the song's text is read in: set before rdmidi ("" to detect it, else a name
    // as userenc gives it).
    std::string encoding;
    // The one found or named: encutf8, encdefault (each event as decodetext reads it) or another
    // iconv name, whose text events rdmidi turns into UTF-8 so that every reader sees UTF-8.
    std::string textenc;
    // With an encoding named that reads the text badly, the one it reads well in (else "").
    std::string encbetter;

    // MIDI output (device: index of the setting's list, -1 the default). Notes go to fn through
    // wnd: mom_open after a successful open, mom_done when a long message has been sent,
    // mom_close after midclose. midshort, midlong and notesoff may be called from any thread.
    // wnd must stay valid until midclose, after which nothing more is posted.
    bool midopen(int device, plat::Cnotify* wnd, plat::devfn fn);
    void midshort(const Cmidev& ev);
    void midlong(const Cmidev& ev);  // the caller waits for mom_done before the next event
    int midunprep();                 // 0; on mom_done, before the next event
    void notesoff();
    void midclose();                 // waits for a long message in flight; nothing is sent after it
    bool midisopen() const;
    bool midpending() const;         // a long message is between midlong and midunprep
    double midlatency() const;       // seconds from a message to its sound, 0 when not known
    bool midgone() const;            // the open output can no longer be heard (its device went away)

private:
    void decodetexts();
    mutable std::mutex midmx;
    std::shared_ptr<plat::Cmidiport> port;
    plat::Cnotify* midwnd = nullptr;
    plat::devfn midfn;
    bool longpending = false;
};
