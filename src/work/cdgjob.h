// One MP3+G graphics job: the song's lyric pages as a CD+G stream as long as the sound, written
// under a temporary name and given its name when complete. Toolkit-free: the AVI maker's dialog,
// 'canzio cdg', 'canzio make --mp3g' and the batch runner drive the same class.
#pragma once
#include <string>

#include "base/evlist.h"
#include "video/cdgwr.h"
#include "work/worklis.h"

class Cmidfil;

class Ccdgjob {
public:
    // audio: the WAVE or MP3 file whose length the stream takes; empty: the song's own length.
    // The song must outlive the job.
    Ccdgjob(const Cmidfil& song, std::string audio, std::string out, Ccdgopts opts = {});

    // Plans and writes the file. False (with error()) when the audio cannot be read or the file
    // cannot be written; then no file is left.
    bool run(Cworklis* listener = nullptr);

    const std::string& error() const { return err; }
    const Ccdgplan& plan() const { return pl; }
    bool haslyrics() const { return lyrics; }
    double length() const { return len; }  // µs
    // One line for the terminal and the dialog: how many changes, and those not placed on time.
    std::string summary() const;
    // Every page drawn and no change a noticeable time late (the few a tenth of a second late that
    // most songs have are in the summary, not a warning).
    bool ontime() const { return pl.skipped == 0 && pl.worstlag <= cdgwarnlag; }
    static constexpr double cdgwarnlag = 250000;  // µs

private:
    const Cmidfil& song;
    std::string audio, out, err;
    Ccdgopts opts;
    Ccdgplan pl;
    bool lyrics = false;
    double len = 0;
    int32_t shrunk = 0;  // the smaller text size the pages needed to fit; 0: as asked
};

// The length in µs of a WAVE or MP3 file as players count it; negative (with why) when it cannot be read.
double audiolength(const std::string& path, std::string& why);

// Where the title page ends: a few seconds before the first syllable (µs), or 0 when the lead-in
// is too short for one.
double titleend(double firstsyll);

// When the song's last syllable has been sung and held (µs): the end of its note in the melody, or
// a moment after it when no melody carries it; -1 for a song without lyrics. The credit waits for it.
double lastheld(const Cmidfil& song);
