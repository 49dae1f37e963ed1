// An MP3+G song as an HD video: its CD+G graphics decoded by FFmpeg (the cdg demuxer and decoder),
// each picture scaled into a 1280 × 720 or 1920 × 1080 frame with its aspect kept and the sides in
// the graphics' border colour, with the song's sound decoded beside it, encoded as H.264 and AAC
// in an MP4 (the HD video maker's writer). The graphics change a few times a second at most, so a
// frame is encoded only where the picture changes (a sparse file). Toolkit-free: 'make', 'batch'
// and the GUI drive it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/mp4wr.h"
#include "work/avijob.h"
#include "work/worklis.h"

struct Csong;
class Caudiodec;
class Ccdgpics;

struct Ccdgmp4opts {
    int32_t height = 720;  // 720 or 1080
    int32_t fpsnum = 30000, fpsden = 1001;
    std::string preset = "veryfast";  // x264's
    int32_t crf = 20;
};

class Ccdgmp4 {
public:
    // song: an MP3+G as read (its cdg and audio), which must outlive the job. The video runs from
    // song.start to song.end (0: the sound's end); the sound decides its length.
    Ccdgmp4(const Csong& song, std::string out, Ccdgmp4opts opts = {});
    ~Ccdgmp4();

    // Opens the graphics, the sound and the file under its temporary name. False with error()
    // (one line naming the file at fault); nothing is left then.
    bool start();
    // Every frame with its share of the sound, then the index and the file's name. False with
    // error() when it failed (then no file is left). The listener gets the video time after each
    // frame and done at the end. A stop (stopcode) still ends as a playable, shorter file that
    // never replaces an older one (writer().keptas() tells where it went).
    bool run(Cworklis* listener = nullptr);

    std::atomic<int32_t> stopcode{stopnone};
    const std::string& error() const { return err; }
    // µs of video expected (the sound's length from its header; 0 when unknown until the end).
    double total() const { return tot; }
    const Cmp4wr& writer() const { return wr; }
    // Pictures the graphics changed to, and frames whose rows were converted again (a report).
    int64_t changes() const { return nchanges; }

    struct Ctap {
        int32_t a = 0, b = 0, w = 256;
    };

private:
    bool fail(const std::string& why);
    bool feedaudio(double upto);
    bool draw();

    const Csong& song;
    std::string out, err;
    Ccdgmp4opts opts;
    Cmp4wr wr;
    std::unique_ptr<Ccdgpics> pics;
    std::unique_ptr<Caudiodec> dec;
    std::unique_ptr<Ccanvas> canvas;
    std::vector<uint32_t> prev;  // the last picture drawn, 300 × 216 RGB
    std::vector<Ctap> xt, yt;    // the picture's columns and rows for each of the frame's
    double tot = 0;
    bool audioend = false;
    int64_t nchanges = 0;
    std::vector<int16_t> buf;
};

// The CD+G pictures of a graphics stream, decoded by FFmpeg from memory, in time order.
class Ccdgpics {
public:
    static constexpr int32_t width = 300, height = 216;

    Ccdgpics();
    ~Ccdgpics();
    // bytes must outlive the reader. False with error() when FFmpeg cannot read them as CD+G.
    bool open(const std::vector<uint8_t>& bytes);
    // Decodes on until the picture shown at t (µs from the graphics' start): the last one drawn at
    // or before t. True when it changed since the last call.
    bool at(double t);
    // The picture as 0xRRGGBB, width × height; black before anything is drawn.
    const std::vector<uint32_t>& picture() const { return pic; }
    const std::string& error() const { return err; }

private:
    struct Cav;
    bool next();  // the next decoded picture into pending; false at the end

    std::unique_ptr<Cav> av;
    std::vector<uint32_t> pic;
    std::string err;
    bool changed = false;
};
