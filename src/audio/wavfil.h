// WAVE files: 44100 Hz 16-bit stereo PCM, read and written through one object that also tracks
// the peak and the trailing quiet run while writing, so trimming and normalising need no extra scan.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/namfil.h"
#include "platform/notify.h"

class Cwavdev;
// Sees the input's frames as they are captured, on the device's thread: it must neither wait nor
// allocate, or the input overruns.
class Cwitap {
public:
    virtual ~Cwitap() = default;
    virtual void captured(const int16_t* frames, int n) = 0;  // n stereo frames
};
struct Cwavdevdel {
    void operator()(Cwavdev* d) const;  // stops the device without writing anything
};

constexpr uint32_t wavhdrlen = 44;       // canonical header: RIFF, fmt (16 bytes), data
constexpr uint32_t wavbufvals = 88200;   // 16-bit values of one second of 44100 Hz stereo
constexpr uint32_t wavbufbytes = wavbufvals * 2;
constexpr int32_t wavquiet = 13;         // a frame is quiet when both |samples| are at most this
constexpr int32_t normunit = 1024;       // normalize() factors are in 1/1024
constexpr int32_t normfull = 33553408;   // 32767 * 1024: factor = normfull / peak

// The wave format record as it stands in a file's header (plus an extra-size field of 0).
struct Cwavfmt {
    uint16_t tag = 0;       // 1 = PCM
    uint16_t chans = 0;
    uint32_t rate = 0;      // frames per second
    uint32_t avgbps = 0;    // bytes per second
    uint16_t align = 0;     // bytes per frame
    uint16_t bits = 0;
    uint16_t extra = 0;
};

// A pass over a written file's values, left and right interleaved (Cwavfil::rewrite).
class Cwavpass {
public:
    virtual ~Cwavpass() = default;
    // n values read (at most wavbufvals); out has room for wavbufvals and gets what the pass puts
    // out now, the count returned. After the last read it is called with in null and n 0 until it
    // returns 0; in all it must put out as many values as it took.
    virtual size_t run(const int16_t* in, size_t n, int16_t* out) = 0;
    // After the whole file: whether its rewritten copy replaces it.
    virtual bool keep() { return true; }
};

class Cwavfil : public Cnamfil {
public:
    explicit Cwavfil(std::string path);
    ~Cwavfil() override;  // finishes a file still being written (no trim)

    // Reading. openrd() shows "Cwavfil::openrd\nError while reading WAVE file" on failure, and
    // rdproblem() then says what was wrong for the command line. Chunks before the data other than
    // the format are skipped. Mono or stereo PCM of 8, 16, 24 or 32 bits and 32- or 64-bit float
    // are read as 16-bit stereo at the file's rate: getfmt() tells that, srcfmt() the file's own.
    bool openrd();
    const std::string& rdproblem() const { return rdwhy; }
    bool rddata(void* buf, uint32_t nbytes);  // zero-fills whatever it could not read
    bool seekus(double us);
    double getdur();                          // microseconds; 0 when the header is refused
    void closerd();

    // Writing. openwr() shows "Cwavfil::openwr\nError while writing WAVE file" on failure. The
    // frames go to a temporary file beside the name, which replaces a file of that name only when
    // closewr() has finished it; after the first failed write nothing more is written and closewr()
    // removes the temporary file and returns false (wrerror() tells why).
    bool openwr();
    inline void putfrm(int16_t left, int16_t right);
    void putfrms(const int16_t* frames, uint32_t n);  // n interleaved stereo frames, as putfrm each
    void putraw(const void* bytes, uint32_t nbytes);  // frames += nbytes / 4; no level tracking
    bool closewr(bool trim, int32_t extra);
    // closewr() for a run that was stopped: the frames written so far become a valid WAVE file
    // that never replaces an existing one. It takes the name when that is free, else the
    // partial name beside it (plat::commitpartial); keptas() tells which. False on a failed write.
    bool closestopped();
    // Where the file closed last is now ("" after a failure).
    const std::string& keptas() const { return kept; }
    // A recording's take: after a failed write closewr() still leaves the whole frames that reached
    // the file as a valid WAVE under its name (and still reports the failure).
    void keeppartial(bool on) { keeppart = on; }
    // With a name given, that partial take goes there instead, and the file of the take's own
    // name (an older take) stays as it was.
    void keeppartialat(const std::string& to) { keepto = to; }
    // Where the last closewr() put a partial take; empty when it kept none.
    const std::string& keptpath() const { return kept; }
    // Ends writing without putting anything in place: the temporary file goes, the file of that
    // name (if any) is left alone.
    void dropwr();
    bool writing() const { return wrbuf != nullptr; }
    // errno of the first failed write, creation or rename (also of normalize()); 0 when none.
    int wrerror() const { return wrerr.load(std::memory_order_relaxed); }
    // One line naming the file: "PATH: disk full" or the system's text.
    std::string errtext() const;

    // Peak and quiet-run bookkeeping of one frame without writing it (callers that putraw).
    inline void trackfrm(int16_t left, int16_t right);

    // Rescales the written file by factor/1024 (see normfactor()) through a rescaled copy that
    // replaces it when complete.
    bool normalize(int32_t factor);
    // Runs the closed file's values through pass; with write, into a copy that replaces the file
    // when it is complete and pass.keep() wants it. False (after the normalize box) on a failed
    // read or write; the file is then as it was.
    bool rewrite(Cwavpass& pass, bool write = true);

    // Moves the frames of the finished file by lag: a positive lag drops that many from its start,
    // a negative one puts that much silence before it; the header follows. False when the file
    // could not be rewritten.
    bool align(int64_t lag);

    // 44100 Hz, 16-bit, stereo PCM: the format of devices and of everything written.
    void setfmt();

    int32_t getframes() const { return frames; }
    int32_t getcursor() const { return rdcur; }
    int32_t getpeak() const { return peak; }
    int32_t getqrun() const { return qrun; }
    void setpeak(int32_t p) { peak = p; }
    void setqrun(int32_t q) { qrun = q; }
    uint32_t getrate() const { return fmt.rate; }
    const Cwavfmt& getfmt() const { return fmt; }
    const Cwavfmt& srcfmt() const { return src; }

    // Temporary file used by normalize(): the file name's extension replaced by ".tmp".
    static std::string tmppath(const std::string& path);

    // Wave output. device: index of the setting's list, -1 the default. Notes go to fn through
    // wnd, so fn runs on the window's thread; hdr is the buffer (0 or 1). All calls below are
    // made on that thread. The format is the one read by openrd, or set by setfmt. wnd must stay
    // valid until the device is closed; nothing is posted after woclose or wiclose returns.
    bool woopen(int device, plat::Cnotify* wnd, plat::devfn fn);
    // The buffer the next woopen asks of the device, in ms (0: the device's default, 200 ms).
    void wobuffer(int ms, int periodms = 0) { woms = ms, woperiodms = periodms; }
    void woclose();                // stops at once; posts wom_close
    bool wofill(int hdr);          // reads the next second (or less) of the file and queues it
    void worefill();               // wofill every free buffer, first one first
    bool wodone() const;           // nothing queued (also true when the device was lost)
    int16_t* wofree();             // a free buffer of wavbufvals values, or null
    bool wowrite(int16_t* buf, uint32_t nvals = wavbufvals);  // queues that buffer's first nvals values
    void wopause();
    void worestart();
    int64_t woplayed() const;      // frames heard so far (the device's delay subtracted)
    double wolatency() const;      // seconds of device buffering reported at open
    int64_t womoved() const;       // frames handed to the device so far
    int64_t woqueued() const;      // of those, the frames still in the device's own buffer
    bool wolost() const;           // the device went away while playing

    // Wave input into the file opened by openwr; sets the format (setfmt).
    bool wiopen(int device, plat::Cnotify* wnd, plat::devfn fn);
    // The tap the next wiopen hands its frames to (null: none); it must outlive the device.
    void witap(Cwitap* t) { tap = t; }
    void widata(int hdr);          // on wim_data: appends the buffer's whole frames, queues it again
    void wiclose();                // appends what was captured and not yet written; posts wim_close
    double wilatency() const;
    bool wilost() const;
    // Largest |sample| captured since the last call (0..32768): the input's level for a meter.
    int wipeak();
    int64_t wirecorded() const;    // frames captured so far, those still in the device included
    int64_t wimoved() const;       // frames taken from the device so far

private:
    int32_t frames = 0;  // frames in the file (reading) or written so far
    int32_t rdcur = 0;   // frames read, or the frame reached by seekus()
    int32_t peak = 0;    // largest |sample| of a non-quiet frame written
    int32_t qrun = 0;    // quiet frames at the end of what was written
    Cwavfmt fmt;
    Cwavfmt src;  // the file's own format while reading (fmt when it needs no conversion)
    std::unique_ptr<unsigned char[]> cvbuf;  // raw frames of a file being converted
    bool rdconvert(unsigned char* out, uint32_t nframes);
    std::unique_ptr<int16_t[]> wrbuf;  // one second, only while writing
    uint32_t bufpos = 0;               // values waiting in wrbuf
    std::string wrtmp;                 // the file being written, until closewr() renames it
    std::string rdwhy;                 // why openrd() refused the file
    uint64_t dataoff = 0, datalen = 0;  // bytes of the data chunk (reading)
    std::atomic<int> wrerr{0};
    bool keeppart = false;
    bool stopclose = false;  // closestopped() is closing
    int woms = 0, woperiodms = 0;
    Cwitap* tap = nullptr;
    std::string keepto, kept;

    void flushbuf();

    std::unique_ptr<Cwavdev, Cwavdevdel> dev;  // open wave device, output or input
};

// The factor that brings peak to full scale; 0 when nothing is to be done (no sound, or the
// file is already loud enough). Callers warn about "no sound" themselves when peak < 1.
inline int32_t normfactor(int32_t peak) {
    if (peak < 1) return 0;
    int32_t f = normfull / peak;
    return f > normunit ? f : 0;
}

inline void Cwavfil::trackfrm(int16_t left, int16_t right) {
    int32_t l = left < 0 ? -int32_t(left) : left;
    int32_t r = right < 0 ? -int32_t(right) : right;
    if (l > wavquiet || r > wavquiet) {
        int32_t m = l > r ? l : r;
        if (m > peak) peak = m;
        qrun = 0;
    } else {
        ++qrun;
    }
}

inline void Cwavfil::putfrm(int16_t left, int16_t right) {
    if (!wrbuf) return;  // openwr() failed or was never called
    trackfrm(left, right);
    int16_t* b = wrbuf.get() + bufpos;
    b[0] = left;
    b[1] = right;
    bufpos += 2;
    ++frames;
    if (bufpos == wavbufvals) flushbuf();
}
