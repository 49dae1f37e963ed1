// One HD video job: the song's lyrics drawn at 1280 × 720 or 1920 × 1080 with smooth text over a
// colour or a picture, encoded with the WAVE file's sound into an MP4 file. Toolkit-free: the AVI
// maker's dialog and the command line drive the same class.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/evlist.h"
#include "video/lyravi.h"
#include "video/mp4wr.h"
#include "work/avijob.h"
#include "work/worklis.h"

class Cwavfil;

struct Cmp4opts {
    int32_t height = 720;            // 720 or 1080
    int32_t fpsnum = 30000, fpsden = 1001;
    Clyrcols colours = hdcolours;
    int32_t textcell = 0;            // the text's height in pixels; 0 for a twelfth of the frame's
    bool credit = true;              // the credit line at the end
    double held = -1;                // µs into the song: the last syllable's note ends (lastheld); -1: not known
    std::string picture;             // background picture; empty for the colour
    // Without lyrics: only the background with the title and artist (a singing game draws its own).
    bool lyrics = true;
    std::string title, artist;
};

class Cmp4job {
public:
    // timeline and wave must outlive the job. offset in µs as for the AVI job.
    Cmp4job(const Cevlist& timeline, uint16_t division, Cwavfil& wave, std::string path, Cmp4opts opts,
            double offset);
    ~Cmp4job();

    // Opens the WAVE, loads the picture and starts the file. On failure nothing runs and error()
    // tells why (a WAVE problem also as the AVI job's result).
    avires start();
    // Every frame with its share of the sound, then the index and the file's name. False (with
    // error()) when writing failed: then no file is left. The listener gets the video time made
    // after each frame, and done at the end.
    bool run(Cworklis* listener);

    // Gives page (h pixels high) the look opts ask for: text size, colours, outline, credit.
    static void style(Clyravi& page, const Cmp4opts& opts, int32_t h, std::shared_ptr<const Ccanvas> pic = nullptr);

    std::atomic<int32_t> stopcode{stopnone};
    const std::string& error() const { return err; }
    double offset() const { return off; }
    double total() const { return tot; }
    const Cmp4wr& writer() const { return wr; }

private:
    bool feedaudio(double upto);

    const Cevlist& list;
    uint16_t division;
    Cwavfil& wave;
    std::string path, err;
    Cmp4opts opts;
    double off = 0, tot = 0;
    Cmp4wr wr;
    std::unique_ptr<Clyravi> lyr;
    int64_t audioleft = 0;
    std::vector<int16_t> buf;
};

// "1280x720", "1920x1080": the frame width for a height of 720 or 1080.
inline int32_t hdwidth(int32_t height) { return height * 16 / 9; }
