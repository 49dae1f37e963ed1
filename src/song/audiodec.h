// Sound files of every kind FFmpeg reads (MP3, OGG Vorbis, FLAC, M4A/AAC, Opus, WAVE...) as the
// program's own sound: 44 100 Hz 16-bit stereo, so that the video, MP3, CD+G and player paths take a
// song's audio file as they take a rendered WAVE.
//
// Time 0 is the first sample FFmpeg gives when decoding the whole file (an MP3's encoder delay
// already left out); positions are counted in output frames from there, so a piece decoded from..to
// is exactly those frames of the whole.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int32_t decrate = 44100;  // frames a second of what the decoder gives
// The longest sound a WAVE file holds: its data size is a 32-bit count of bytes.
constexpr double maxwaveus = (4294967295.0 - 36) / 4 / decrate * 1e6;

// The length in µs, from the file's header, or from its packets where the header only guesses it
// (an MP3 without a length tag): no sample is decoded. -1 with err, one line naming the file.
double audiolen(const std::string& path, std::string& err);

// The tags a sound file carries (ID3, Vorbis comments, MP4 atoms), as UTF-8; empty where it has none.
struct Caudiotags {
    std::string title, artist, album, year, genre;
};
// False when the file cannot be opened as sound (then t is left empty).
bool audiotags(const std::string& path, Caudiotags& t);

// Decodes one file a block at a time. Not copyable; one thread.
class Caudiodec {
public:
    Caudiodec();
    ~Caudiodec();
    Caudiodec(const Caudiodec&) = delete;
    Caudiodec& operator=(const Caudiodec&) = delete;

    // Opens path for the frames between from and to (µs; to 0: to the end). False with error().
    bool open(const std::string& path, double from = 0, double to = 0);
    // Up to n stereo frames into buf (2n values); fewer only at the end. 0 at the end, and then
    // failed() tells whether a fault ended it rather than the sound's end (or to).
    int64_t read(int16_t* buf, int64_t n);
    void close();

    bool failed() const { return !err.empty(); }
    const std::string& error() const { return err; }
    // The µs the header gives for the whole file (0 when it gives none).
    double length() const { return len; }
    // What is expected between from and to, in µs (0 when unknown): for progress.
    double expected() const;
    // Frames given so far.
    int64_t position() const { return given; }
    // What the file holds, for 'info': "mp3, 48000 Hz, 2 channels".
    const std::string& describe() const { return what; }

private:
    struct Cav;
    bool decodemore();
    bool fail(const std::string& why, int averr = 0);

    std::unique_ptr<Cav> av;
    std::string path, err, what;
    double len = 0, from = 0, to = 0;
    int64_t skip = 0;    // output frames still to drop before from
    int64_t left = -1;   // output frames still to give before to (-1: to the end)
    int64_t given = 0;
    bool eof = false;
};

enum class decres { ok, failed, stopped };

struct Cdecopts {
    double from = 0, to = 0;  // µs; 0, 0: the whole sound
    // Called about every second of sound written: µs written, µs expected (0 when unknown).
    std::function<void(double done, double total)> progress;
    // Set from any thread to stop; then nothing is left at out.
    const std::atomic<bool>* stop = nullptr;
};

// Decodes in into the WAVE file out (44 100 Hz 16-bit stereo), written under a temporary name
// beside it that takes the name only when complete: a failure or a stop leaves no file and an older
// file of that name as it was. err: one line naming the file at fault.
decres decodeaudio(const std::string& in, const std::string& out, const Cdecopts& o, std::string& err);
