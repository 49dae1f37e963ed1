/*
 * Mixes the WAVE inputs in slots 1 and up into an output WAVE held in slot 0, previews that mix on
 * a device, or plays the written output. Each input has a volume and pan turned into percent
 * gains, and an offset that either skips its start or delays it with silence. startmix opens
 * inputs and output through prepare, then mixstep is called repeatedly, one buffer per call, until
 * endmix closes, trims and normalises; preview and playback instead refill the device from onnote.
 * state moves from none/ready to mixing, previewing or playing and back through stop, and setting
 * a file or clearing a slot stops any running action first.
 */
#include "work/mixer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "synth/outstg.h"
#include "synth/rendctx.h"
#include "work/avijob.h"

namespace mixmsg {
const char* const badtype = "You must select a WAVE file\nPlease choose another file and try again";
const char* const corrupt = "The WAVE file %s appears to be corrupt\nPlease select another WAVE file and try again";
const char* const empty = "The WAVE file %s is empty\nPlease select another WAVE file and try again";
const char* const format =
    "The WAVE file %s is not in a format the mixer can read\n(PCM of 8 to 32 bits or float, mono or stereo, 1000 to 768000 Hz)\n"
    "Please convert it or select another WAVE file and try again";
const char* const nowav =
    "There was an error while creating the output WAVE file\nPlease check if:\na) Your hard drive is not "
    "full\nb) You have write premission for the file\nc) The file is nor read-only";
const char* const nosound = "The output WAVE file has no sound.\nPlease check your input files and try again";
const char* const normerr =
    "An error ocurred while normalizing the values\nin the output WAVE file.\nPlease check your hard-disk "
    "space and try again";
const char* const devbusy =
    "The Wave output device is not ready. Possible causes:\n1) There is another application using the "
    "device\n2) Your computer doesn't have sound output capabilities";
const char* const sameout =
    "The output WAVE file is also one of the input files\nPlease choose another output file and try again";
const char* const outcorrupt = "The output file appears to be corrupt\nPlease check the file and try again";
const char* const playbusy =
    "The WAVE output device is not ready. Possible causes:\n1) There is another application using the "
    "device\n2) Your computer doesn't have sound output capabilities\n3) Your computer doesn't support "
    "full-duplex operation\n   (Playing a WAVE file while recording another)";
}  // namespace mixmsg

namespace {

// Frames per buffer: the buffer holds interleaved stereo values, two per frame.
constexpr uint32_t secframes = wavbufvals / 2;
constexpr uint32_t minrate = 1000, maxrate = 768000;  // what the rate converter is asked to handle

void warn(const std::string& text, const char* caption) { plat::msgbox(text, caption, plat::mbicon::warning); }

// Only the first %s is filled in; a format without one is shown unchanged.
void warnf(const char* fmt, const std::string& title, const char* caption) {
    std::string t = fmt;
    size_t at = t.find("%s");
    if (at != std::string::npos) t.replace(at, 2, title);
    warn(t, caption);
}

// Clamps to ±32767, so -32768 is never produced and the range stays symmetric.
int16_t sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32767, 32767)); }

}  // namespace

Cmixslot::Cmixslot() = default;
Cmixslot::~Cmixslot() = default;

std::string showoffset(double us) {
    // Offsets of a minute or more below zero are shown as "-" followed by the positive offset; all
    // others go to fmtoffset as they are.
    return us <= -60000000.0 ? "-" + fmtoffset(-us) : fmtoffset(us);
}

double spinoffset(double us, bool up, bool output) {
    double v = us + (up ? offstep : -offstep);
    // For the output the result never goes negative: stepping down from a value under one step
    // above zero leaves it as it is (fmod of it is itself), and from zero or less it becomes 0.
    if (output && v < 0) v = us > 0 ? std::fmod(us, offstep) : 0;
    return std::clamp(v, -maxoffset, maxoffset);
}

bool iswavname(const std::string& path) { return plat::hasext(path, ".wav"); }

// Three one-buffer work areas: input read, mixed output, and a 32-bit accumulator so that the sum
// of several inputs doesn't wrap before saturation.
Cmixer::Cmixer(const Csettings& s)
    : set(s),
      rdbuf(new int16_t[wavbufvals]),
      mixbuf(new int16_t[wavbufvals]),
      acc(new int32_t[wavbufvals]) {
    reset();
}

Cmixer::~Cmixer() { stop(); }

namespace {
void setgains(Cmixslot& s, bool output) {
    // Gains are percents: the volume is scaled so that mixvolmax gives 100, with 50 more for the
    // output slot. Pan 5 is the centre; below it the right gain shrinks (pan 2 keeps 40%), and
    // above it the left gain shrinks by (mixpanmax - pan)/5.
    int g = s.volume * 100 / mixvolmax + (output ? 50 : 0);
    s.lgain = s.rgain = g;
    if (s.pan > 5) s.lgain = (mixpanmax - s.pan) * s.lgain / 5;
    if (s.pan < 5) s.rgain = s.rgain * s.pan / 5;
}
}  // namespace

int Cmixer::loaded() const {
    int n = 0;
    // Counts inputs only; slot 0 is the output.
    for (int i = 1; i < nslots; ++i) n += slot[i].file != nullptr;
    return n;
}

void Cmixer::balance() {
    int n = loaded();
    // Each loaded input gets an equal share: three inputs get mixvolmax/3 each, by integer
    // division.
    for (int i = 1; i < nslots; ++i)
        if (slot[i].file) setvolume(i, mixvolmax / std::max(n, 1));
}

bool Cmixer::setfile(int i, const std::string& path) {
    if (i < 0 || i >= nslots) return false;
    if (!iswavname(path)) {
        warn(mixmsg::badtype, "Invalid file type");
        return false;
    }
    stop();  // never swap a file under a running action
    Cmixslot& s = slot[i];
    s.path = path;
    s.title = plat::basename(path);
    s.file = std::make_unique<Cwavfil>(path);
    s.offset = 0;
    s.delay = 0;
    // Gains are set to 100 directly rather than from the volume; for inputs, balance then
    // recomputes them.
    s.volume = i == 0 ? 10 : mixvolmax;
    s.pan = 5;
    s.lgain = s.rgain = 100;
    if (i > 0) balance();
    updstate();
    return true;
}

void Cmixer::clear(int i) {
    if (i < 0 || i >= nslots) return;
    stop();
    Cmixslot& s = slot[i];
    s.path.clear();
    s.title.clear();
    s.file.reset();
    s.cv.reset();
    s.open = false;
    s.offset = 0;
    s.delay = 0;
    // An emptied input gets volume 0 before balance shares the volume among the inputs that
    // remain.
    s.volume = i == 0 ? 10 : 0;
    s.pan = 5;
    setgains(s, i == 0);
    if (i > 0) balance();
    updstate();
}

void Cmixer::reset() {
    stop();
    // Clearing every slot leaves the state at none, because the output slot then has no file.
    for (int i = 0; i < nslots; ++i) clear(i);
    effects = false;
    trim = true;
    normflag = true;
}

void Cmixer::setvolume(int i, int v) {
    if (i < 0 || i >= nslots) return;
    slot[i].volume = std::clamp(v, 0, mixvolmax);
    setgains(slot[i], i == 0);
}

void Cmixer::setpan(int i, int p) {
    if (i < 0 || i >= nslots) return;
    slot[i].pan = std::clamp(p, 0, mixpanmax);
    setgains(slot[i], i == 0);
}

void Cmixer::setoffset(int i, double us) {
    if (i < 0 || i >= nslots || !std::isfinite(us)) return;
    // A negative separator would cut the end of the mix instead of adding silence.
    slot[i].offset = std::clamp(us, i == 0 ? 0.0 : -maxoffset, maxoffset);
}

void Cmixer::updstate() {
    // Only moves between none and ready; a running action keeps its state until it ends.
    if (state != none && state != ready) return;
    state = slot[0].file && loaded() > 0 ? ready : none;
}

int Cmixer::percent() const { return total > 0 ? int(std::clamp(pos * 100 / total, 0.0, 100.0)) : 0; }

std::string Cmixer::timetext() const { return avitimetext(pos, total); }

bool Cmixer::prepare() {
    // total becomes the longest input's length after its offset, in µs: a positive offset shortens
    // an input, a negative one lengthens it.
    total = 0;
    for (int i = 1; i < nslots; ++i) {
        Cmixslot& s = slot[i];
        s.open = false;
        s.delay = 0;
        s.cv.reset();
        if (!s.file) continue;
        // Opened before its length is asked, so a bad file gives its boxes once.
        if (!s.file->openrd()) {
            const Cwavfmt& f = s.file->getfmt();
            // When the open fails, a header tag other than 0 that is not 16-bit stereo PCM is
            // reported as an unreadable format; anything else is reported as corrupt.
            if (f.tag != 0 && !(f.tag == 1 && f.chans == 2 && f.bits == 16)) {
                // A readable header of another format: mixing its bytes as 16-bit stereo would be noise.
                closeinputs();
                warnf(mixmsg::format, s.title, "Invalid Wave file");
                return false;
            }
            // Mixing the others alone would pass for the mix asked for.
            closeinputs();
            warnf(mixmsg::corrupt, s.title, "Invalid Wave file");
            return false;
        }
        if (s.file->getframes() == 0) {
            s.file->closerd();
            closeinputs();
            warnf(mixmsg::empty, s.title, "Wave file empty");
            return false;
        }
        const uint32_t rate = s.file->getrate();
        // Inputs not at 44100 Hz are read through a rate converter, and the input is rejected when
        // the converter's open fails, even inside the range.
        if (rate != 44100) {
            s.cv = std::make_unique<Cratecv>();
            if (rate < minrate || rate > maxrate || !s.cv->open(rate)) {
                s.file->closerd();
                s.cv.reset();
                closeinputs();
                warnf(mixmsg::format, s.title, "Invalid Wave file");
                return false;
            }
        }
        s.open = true;
        total = std::max(total, s.file->getdur() - s.offset);
        // A positive offset skips that much of the input; a negative one becomes a delay in bytes
        // at 4 per stereo 16-bit frame, so -0.5 s gives 22050 frames, which is 88200 bytes.
        if (s.offset > 0)
            s.file->seekus(s.offset);
        else
            s.delay = 4 * int64_t(std::floor(44100.0 * -s.offset * 1e-6));
    }
    return true;
}

void Cmixer::closeinputs() {
    for (int i = 1; i < nslots; ++i) {
        Cmixslot& s = slot[i];
        if (s.file) s.file->closerd();
        s.open = false;
        s.cv.reset();
    }
}

void Cmixer::readin(Cmixslot& s, int16_t* buf, uint32_t nbytes) {
    if (s.cv)
        s.cv->read(*s.file, buf, nbytes / 4);
    else
        s.file->rddata(buf, nbytes);
}

void Cmixer::mixsec(int16_t* out) {
    int32_t* const a = acc.get();
    std::fill(a, a + wavbufvals, 0);
    for (int i = 1; i < nslots; ++i) {
        Cmixslot& s = slot[i];
        if (!s.open) continue;
        int16_t* b = rdbuf.get();
        // A delay longer than the buffer skips the input for the whole buffer. In the buffer where
        // the delay ends, zeros come first and the rest comes from the file, with b advanced by
        // delay/2 because delay counts bytes and b holds int16 values.
        if (s.delay == 0) {
            readin(s, b, wavbufbytes);
        } else if (s.delay <= int64_t(wavbufbytes)) {
            std::memset(b, 0, size_t(s.delay));
            readin(s, b + s.delay / 2, wavbufbytes - uint32_t(s.delay));
            s.delay = 0;
        } else {
            s.delay -= wavbufbytes;
            continue;
        }
        const int32_t lg = s.lgain, rg = s.rgain;
        for (uint32_t j = 0; j < wavbufvals; j += 2) {
            // Gains are percents, applied per channel into the 32-bit accumulator.
            a[j] += b[j] * lg / 100;
            a[j + 1] += b[j + 1] * rg / 100;
        }
    }
    // Sums and the output gain saturate: a wrapped value would be a loud click.
    const int32_t lg = slot[0].lgain, rg = slot[0].rgain;
    for (uint32_t j = 0; j < wavbufvals; j += 2) {
        out[j] = sat16(int64_t(a[j]) * lg / 100);
        out[j + 1] = sat16(int64_t(a[j + 1]) * rg / 100);
    }
}

bool Cmixer::startmix() {
    if (state != ready) return false;
    result = notdone;
    // Creating the output would empty an input before it is read.
    struct stat so, si;
    // Compares device and inode, so the same file reached through another path or a link is also
    // caught; when the output doesn't exist yet, there is nothing to compare.
    if (::stat(slot[0].path.c_str(), &so) == 0)
        for (int i = 1; i < nslots; ++i)
            if (slot[i].file && ::stat(slot[i].path.c_str(), &si) == 0 && si.st_dev == so.st_dev &&
                si.st_ino == so.st_ino) {
                warn(mixmsg::sameout, "WAVE file error");
                result = failed;
                return false;
            }
    if (!prepare()) return false;
    Cwavfil& out = *slot[0].file;
    out.setfmt();
    if (!out.openwr()) {
        closeinputs();
        warn(mixmsg::nowav, "WAVE file error");
        result = failed;
        return false;
    }
    // The options are copied, so a change made while mixing applies to the next mix.
    runfx = effects;
    runtrim = trim;
    runnorm = normflag;
    if (runfx) {
        if (!ctx) ctx = std::make_unique<Crendctx>();
        ctx->settings = &set;
        fxsink = std::make_unique<Cwavsink>(out);
        ctx->sink = fxsink.get();
        ctx->abortflag.store(0);
        ctx->outstg().start();
    }
    out.setpeak(0);
    out.setqrun(0);
    pos = 0;
    consumed = 0;
    // Example: a total of 3.5 s gives 154350 frames.
    totalfr = std::llround(total * 44100e-6);
    state = mixing;
    return true;
}

bool Cmixer::mixstep() {
    if (state != mixing) return false;
    Cwavfil& out = *slot[0].file;
    // The last call writes only the frames still due, although mixsec fills a whole buffer.
    const int64_t n = std::min<int64_t>(secframes, totalfr - consumed);
    if (n > 0) {
        int16_t* m = mixbuf.get();
        mixsec(m);
        // Only the quiet end is trimmed: cutting the start would move every input's time line, and
        // with it the lyrics of a song mixed with its take.
        const uint32_t cnt = uint32_t(n);
        const int16_t* w = m;
        if (cnt > 0 && runfx) {
            // The output stage's own putfrm keeps the peak and quiet run of what it writes.
            ctx->outstg().mixblk(w, 2 * cnt);
        } else if (cnt > 0) {
            for (uint32_t f = 0; f < cnt; ++f) out.trackfrm(w[2 * f], w[2 * f + 1]);
            out.putraw(w, 4 * cnt);
        }
    }
    // consumed grows by a full buffer even after a short last one, which is why pos is clamped to
    // total.
    consumed += secframes;
    pos = std::min(total, double(consumed) * 1000000.0 / 44100.0);
    if (out.wrerror()) {
        endmix(false);
        return false;
    }
    if (consumed >= totalfr) {
        endmix(true);
        return false;
    }
    return true;
}

void Cmixer::endmix(bool complete) {
    Cwavfil& out = *slot[0].file;
    complete = complete && !out.wrerror();
    // The look-ahead line and the effect tails hold the end of the mix.
    if (complete && runfx) ctx->outstg().drain();
    // The output slot's offset is converted to frames for closewr: 2 s gives 88200.
    int32_t extra = complete ? int32_t(std::floor(44100.0 * slot[0].offset * 1e-6)) : 0;
    // A stopped mix keeps what it wrote, but never in place of an existing file.
    if (complete || out.wrerror())
        out.closewr(runtrim, extra);
    else
        out.closestopped();
    if (runfx) {
        ctx->sink = nullptr;
        fxsink.reset();
    }
    closeinputs();
    state = none;
    updstate();
    if (out.wrerror()) {
        warn(mixmsg::nowav, "WAVE file error");
        result = failed;
        return;
    }
    if (!complete) {
        result = stopped;
        return;
    }
    result = done;
    // Normalising works from the peak tracked while writing; a peak under 1 means every sample was
    // zero.
    if (!runnorm) return;
    int32_t peak = out.getpeak();
    if (peak < 1) {
        warn(mixmsg::nosound, "WAVE file empty");
        result = silent;
        return;
    }
    // A factor of 0 or less skips normalising without raising an error.
    int32_t f = normfactor(peak);
    if (f > 0 && !out.normalize(f)) {
        warn(mixmsg::normerr, "Error in WAVE file");
        result = normfailed;
    }
}

std::string Cmixer::outkept() const { return slot[0].file ? slot[0].file->keptas() : std::string(); }

bool Cmixer::outexists() const { return slot[0].file && plat::fileexists(slot[0].path); }

void Cmixer::feed() {
    Cwavfil& o = *slot[0].file;
    // Each buffer counts as one second of pos here; the loop stops when the device has no free
    // buffer.
    while (pos < total) {
        int16_t* b = o.wofree();
        if (!b) break;
        mixsec(b);
        o.wowrite(b);
        pos += 1000000.0;
    }
}

bool Cmixer::startpreview(int device, plat::Cnotify* wnd) {
    if (state != ready) return false;
    if (!prepare()) return false;
    Cwavfil& o = *slot[0].file;
    o.setfmt();
    // Device notifications come back through onnote, which keeps the device fed.
    if (!o.woopen(device, wnd, [this](plat::note what, int) { onnote(what); })) {
        closeinputs();
        warn(mixmsg::devbusy, "Wave output busy");
        return false;
    }
    pos = 0;
    state = previewing;
    feed();
    if (o.wodone()) stop();  // nothing to play: no notification would ever end it
    return true;
}

bool Cmixer::startplay(int device, plat::Cnotify* wnd) {
    if (state != ready) return false;
    Cwavfil& o = *slot[0].file;
    total = o.getdur();
    if (!o.openrd()) {
        warn(mixmsg::outcorrupt, "Invalid Wave file");
        return false;
    }
    if (!o.woopen(device, wnd, [this](plat::note what, int) { onnote(what); })) {
        o.closerd();
        warn(mixmsg::playbusy, "Wave output busy");
        return false;
    }
    pos = 0;
    state = playing;
    return true;
}

void Cmixer::onnote(plat::note what) {
    if (what != plat::note::wom_open && what != plat::note::wom_done) return;
    if (state != previewing && state != playing) return;
    Cwavfil& o = *slot[0].file;
    // A preview mixes more only on done; playback refills and takes pos from the device cursor, so
    // cursor 88200 at 44100 Hz gives 2 s.
    if (state == previewing) {
        if (what == plat::note::wom_done) feed();
    } else {
        o.worefill();
        if (o.getrate() > 0) pos = std::min(total, double(o.getcursor()) * 1000000.0 / o.getrate());
    }
    // Once the device has drained, stop returns the state to ready or none before the listener is
    // told.
    if (o.wodone()) stop();
    if (changed) changed();
}

void Cmixer::stop() {
    // A mix is ended as stopped and keeps what was written; a preview closes the device and the
    // inputs; playback closes the device and the output's reading.
    switch (state) {
    case mixing:
        endmix(false);
        break;
    case previewing:
        slot[0].file->woclose();
        closeinputs();
        break;
    case playing:
        slot[0].file->woclose();
        slot[0].file->closerd();
        break;
    default:
        break;
    }
    if (state != none && state != ready) state = none;
    // updstate then picks ready again when the output and at least one input are still loaded.
    updstate();
}
