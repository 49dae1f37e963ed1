// The HD video file: H.264 pictures and AAC sound muxed as MP4, encoded in-process (the sound on a
// thread of its own, so that it overlaps the pictures). The file is written under a temporary name
// beside the target and takes the target's name only when complete. One thread calls the writer.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/canvas.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

struct Cmp4fmt {
    int32_t width = 1280, height = 720;
    int32_t fpsnum = 30000, fpsden = 1001;
    int32_t crf = 20;
    std::string preset = "veryfast";
    int32_t audiorate = 44100;
    int32_t audiobits = 192000;
    // Pictures held (Cmp4wr::hold) cost nothing: a frame is encoded only where the picture changes
    // (and without B-pictures).
    bool sparse = false;
};

class Cmp4wr {
public:
    Cmp4wr();
    // A writer that was not closed removes its temporary file.
    ~Cmp4wr();
    Cmp4wr(const Cmp4wr&) = delete;
    Cmp4wr& operator=(const Cmp4wr&) = delete;

    bool open(const std::string& path, const Cmp4fmt& f);
    bool isopen() const { return oc != nullptr; }
    // Converts rows [top, bottom) of cv (the frame's size) into the picture of the next frame.
    void setrows(const Ccanvas& cv, int32_t top, int32_t bottom);
    // Encodes the picture as it stands as the next frame.
    bool wrframe();
    // The last picture encoded stays on through the next frame; call it only when no rows were set
    // since. In a sparse file that costs the encoder nothing: the file has a time stamp per picture,
    // on the frame rate's grid; a picture held for a second, and a held one at its last frame, is
    // encoded again. Otherwise, and for the first frame, the picture is encoded again.
    bool hold();
    // Interleaved 16-bit stereo frames at the audio rate.
    bool wraudio(const int16_t* frames, uint32_t n);
    // Flushes both encoders, writes the index and gives the file its name; a stopped run's file
    // never replaces an existing one (plat::commitpartial), keptas() tells where it went.
    bool close(bool stopped = false);
    const std::string& keptas() const { return kept; }
    // Stops and removes the unfinished file.
    void discard();

    // Why the last operation failed, naming the file.
    const std::string& error() const { return err; }
    // Frames of video so far, held ones included, and the pictures among them that were encoded.
    int64_t frames() const { return nframes; }
    int64_t pictures() const { return npics; }
    int64_t samples() const { return nsamples; }
    double usperframe() const { return 1e6 * fmt.fpsden / fmt.fpsnum; }

private:
    bool fail(const std::string& what, int averr = 0);
    bool drain(AVCodecContext* c, AVStream* st);
    bool encode(bool keyok);
    bool endhold(bool last);
    // The sound is encoded on a thread of its own beside the pictures; only this thread writes.
    void audioloop();
    bool takeaudio(bool wait);

    Cmp4fmt fmt;
    std::string target, tmp, err, kept;
    AVFormatContext* oc = nullptr;
    AVCodecContext* vc = nullptr;
    AVCodecContext* ac = nullptr;
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    AVFrame* pic = nullptr;
    AVFrame* snd = nullptr;
    AVPacket* pkt = nullptr;
    std::vector<float> pend[2];  // sound waiting for a whole encoder frame (the sound's thread)
    std::thread athr;
    std::mutex am;
    std::condition_variable acv;
    std::deque<std::vector<int16_t>> ain;  // sound for the encoder; an empty block ends it
    std::deque<AVPacket*> aout;            // encoded, not yet written
    bool aquit = false, adone = false;
    std::string aerr;
    int aerrnum = 0;
    int64_t nframes = 0, nsamples = 0, apts = 0;
    int64_t npics = 0;
    int64_t lastpts = -1;  // the frame of the last picture encoded
    int64_t lastkey = 0;   // the frame of the last key picture known
};
