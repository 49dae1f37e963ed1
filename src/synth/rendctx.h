// The state one rendering shares between the driver, the channels, the voices and the output
// stage. A batch makes one per rendering, so nothing leaks from one song into the next.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

struct Csettings;
struct Cchaninfo;
class Coutstg;
class Csf2file;
class Cvoicemem;
class Cprsply;

// Takes the preset players a channel lets go, for a thread that must not free memory to free them.
class Cplayerbin {
public:
    virtual ~Cplayerbin() = default;
    virtual void drop(Cprsply* p) = 0;
};

// Frames of one render block (about 2.5 s): a whole number of the driver's slices. The six mix
// buffers hold one block.
constexpr uint32_t blocklen = 110592;
constexpr uint32_t lookahead = 131072;  // frames of the limiter's look-ahead line
constexpr int nmix = 6;                 // dry L/R, chorus send L/R, reverb send L/R

enum mixbuf { mixdryl, mixdryr, mixchol, mixchor, mixrevl, mixrevr };

// Where the output stage hands its 16-bit stereo frames: the converter's WAVE file, a live device.
class Csink {
public:
    virtual ~Csink() = default;
    // n frames, left and right interleaved; false when they could not be taken.
    virtual bool put(const int16_t* frames, uint32_t n) = 0;
};

struct Crendctx {
    // Allocates the output stage (and with it the mix buffers) once for the context's life.
    Crendctx();
    // A lane of root's rendering for channels rendered on another thread: its own mix buffers of
    // len frames each at mem, no output stage; follow() takes root's state before each slice.
    Crendctx(const Crendctx& root, float* mem, uint32_t len);
    void follow();
    ~Crendctx();
    Crendctx(const Crendctx&) = delete;
    Crendctx& operator=(const Crendctx&) = delete;

    double spt = 0;       // samples per tick
    double tps = 0;       // ticks per sample
    uint32_t wrpos = 0;   // frame of the current block where the next rendered frame goes
    uint64_t clock = 0;   // frames of the rendering before frame 0 of the mix buffers
    std::atomic<uint8_t> abortflag{0};

    // The six mix buffers of the output stage, each blocklen floats; voices add at wrpos.
    float* mix[nmix] = {};
    // The pairs of mix buffers (bit 0 dry, 1 chorus, 2 reverb) a voice added into since the bits
    // were cleared.
    uint8_t dirty = 0;

    const Csettings* settings = nullptr;
    const Cchaninfo* chaninfo = nullptr;  // gains and mutes of the MIDI mixer; may be null
    Csf2file* bank = nullptr;             // the sound bank the channels play; may be null (silence)

    Cplayerbin* bin = nullptr;      // where let-go players go (live), or null: delete them
    Cvoicemem* voicemem = nullptr;  // room for new voices made ahead (live), or null: allocate
    Csink* sink = nullptr;  // where the output stage puts its 16-bit frames; may be null
    std::unique_ptr<Coutstg> out;
    Coutstg& outstg() { return *out; }

    bool aborted() const { return root->abortflag.load(std::memory_order_relaxed) != 0; }
    // The voices that may sound at once (0: no limit), from the settings.
    int polyphony() const;
    const Crendctx* root = this;
};
