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
#include "work/songsound.h"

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
    // For one song made on request ('make'): the intermediate files (the WAVE, the AVI) stay in the
    // temporary folder; a stopped video is kept where it was to go (beside an older file, never over
    // it); an UltraStar folder also gets the video a game plays behind its lyrics (NAME.mp4).
    bool keep = false, keepstopped = false, usvideo = false;
};

// A line about a song that was made, for whoever asked for it: a warning, or a report (the CD+G
// plan's, the melody an UltraStar file was written from) that a quiet run leaves out.
struct Cbatchnote {
    bool warn = false;
    std::string text;
};

class Cbatchsong {
public:
    // pct over all of the song's outputs; what: the step and how far it is ("render 0:12 / 3:05").
    using progfn = std::function<void(int pct, const std::string& what)>;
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
    void step(int pct, const std::string& what = {});
    bool stopping() const { return stopped.load(); }
    const std::string& tmpdir() const { return tmp; }
    const std::string& stem() const { return stm; }
    // Boxes raised while a step ran: the first one, flattened, for the message.
    std::string firstbox() const;
    // The pictures an UltraStar output names (written beside it), empty for none.
    std::string uscover, usback;

    // The stretch of the song's recording that is made (the whole, or #START to #END).
    const Csection& section() const { return sec; }
    // The song's own sound is an MP3 made whole: it is copied rather than decoded and encoded again.
    bool copiesmp3() const;
    // µs of the sound being made (known once make has read the song), for the speed shown.
    double length() const { return len; }
    // The lines of the last song's making, in order.
    const std::vector<Cbatchnote>& notes() const { return said; }
    void tell(bool warn, const std::string& text) { said.push_back({warn, text}); }
    // A stopped video's file in the temporary folder, to be kept (keepstopped); and after make,
    // where it went (empty when nothing was kept).
    void stoppedfile(const std::string& tmpfile) { stopfile = tmpfile; }
    const std::string& kept() const { return keptpath; }
    const std::string& keptfor() const { return keptdest; }  // the output it was to become
    // The song's MP3 output once it is made (graphics made after it are timed to its length).
    const std::string& mp3made() const { return mp3out; }

private:
    Cbatchopts opts;
    int tempoadj = 0;  // the songs are made at this tempo for good (their tempo events rescaled)
    std::unique_ptr<Cmidconv> conv;
    Csong sng;
    std::shared_ptr<Cmidfil> mf;
    std::unique_ptr<Cevlist> list;
    std::string tmp, stm, wavpath, waverr, note;
    Csection sec;
    double len = 0;
    std::vector<Cbatchnote> said;
    std::string stopfile, keptpath, keptdest, mp3out;
    mutable int mp3whole = -1;  // copiesmp3, once per song
    bool rendered = false;
    std::atomic<bool> stopped{false};
    progfn prog;
    int part = 0, parts = 1;
};
