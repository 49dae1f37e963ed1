// The worker side of a batch: one object per worker process, holding the converter (and so the
// bank, loaded once) and making one song's outputs after another with the tools' own work.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/evlist.h"
#include "base/settings.h"
#include "song/song.h"
#include "work/batch.h"
#include "video/cdgwr.h"
#include "work/mp4job.h"

class Cmidconv;
class Cmidfil;

// The options every song of a batch is made with.
struct Cbatchopts {
    Csettings set;
    bool pal = false;
    Cmp4opts hd;
    Ccdgopts cdg;
    std::string progdir;  // the encoders' folder
    std::string audio;    // LRC/ASS: their audio, when not the file beside them
};

class Cbatchsong {
public:
    using progfn = std::function<void(int pct)>;
    explicit Cbatchsong(Cbatchopts opts);
    ~Cbatchsong();
    Cbatchsong(const Cbatchsong&) = delete;
    Cbatchsong& operator=(const Cbatchsong&) = delete;

    // The bank, once for all songs; false with why.
    bool loadbank(std::string& why);
    // Makes the outputs: each format into the temporary folder, then moved to its path. Outputs that
    // were made stay also when a later one fails. False with why (naming the format) on the first
    // failure; progress gets 0..100 over all of them. stop is read throughout. A success may leave
    // a warning in why (a silent song).
    bool make(const std::string& song, const std::vector<Cbatchout>& outs, const std::string& tmpdir,
              const progfn& progress, std::string& why);
    void stop() { stopped.store(true); }

    // For the format makers.
    const Cbatchopts& options() const { return opts; }
    // The song as its timeline's hosts read it (a MIDI song itself, else a karaoke MIDI made from it);
    // an MP3+G has none: only the makers that work from the graphics or the sound run for it.
    const Cmidfil& song() const { return *mf; }
    bool hastimeline() const { return mf != nullptr; }
    const Csong& model() const { return sng; }
    const Cevlist& timeline();  // the lyrics timeline, built on first use
    // The song's sound in tmpdir/STEM.wav, once per song (rendered, or its audio decoded); false with why.
    bool wave(std::string& path, std::string& why);
    // A step's progress (0..100) inside the current output.
    void step(int pct);
    bool stopping() const { return stopped.load(); }
    const std::string& tmpdir() const { return tmp; }
    const std::string& stem() const { return stm; }
    // Boxes raised while a step ran: the first one, flattened, for the message.
    std::string firstbox() const;
    // A warning for the report's message of a song that is made all the same.
    void warn(const std::string& w) { note += (note.empty() ? "warning: " : "; ") + w; }
    // The pictures an UltraStar output names (written beside it), empty for none.
    std::string uscover, usback;

private:
    Cbatchopts opts;
    int tempoadj = 0;  // the songs are made at this tempo for good (their tempo events rescaled)
    std::unique_ptr<Cmidconv> conv;
    Csong sng;
    std::shared_ptr<Cmidfil> mf;
    std::unique_ptr<Cevlist> list;
    std::string tmp, stm, wavpath, waverr, note;
    bool rendered = false;
    std::atomic<bool> stopped{false};
    progfn prog;
    int part = 0, parts = 1;
};
