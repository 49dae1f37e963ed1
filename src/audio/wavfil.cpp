#include "audio/wavfil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/msgbox.h"
#include "platform/fileio.h"

namespace {

constexpr uint32_t cvframes = 4096;  // frames converted per read

const char* const msgopenrd = "Cwavfil::openrd\nError while reading WAVE file";
const char* const msgopenwr = "Cwavfil::openwr\nError while writing WAVE file";
const char* const msgnorm = "Cwavfil::normalize\nError while rescaling WAVE file";

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Whole-buffer read and write that survive short transfers and signals; return bytes moved.
size_t rdall(int fd, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    return done;
}
size_t wrall(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, static_cast<const char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = ENOSPC;
        if (r <= 0) break;
        done += size_t(r);
    }
    return done;
}
bool pwrall(int fd, const void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, at + off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = ENOSPC;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool prdall(int fd, void* buf, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, at + off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// Samples are little-endian in files; swap in place on other hosts.
void tole16(int16_t* v, size_t n) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < n; ++i) {
            uint16_t u = uint16_t(v[i]);
            v[i] = int16_t(uint16_t((u << 8) | (u >> 8)));
        }
    } else {
        (void)v;
        (void)n;
    }
}

void mkheader(unsigned char* h) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 0);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, 44100);
    put32(h + 28, 176400);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
}

int32_t clampframes(uint64_t n) { return n > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(n); }

// Formats read (and converted): PCM (1) of 8, 16, 24 or 32 bits, float (3) of 32 or 64 bits, mono
// or stereo, with frames as long as the samples say.
bool native(const Cwavfmt& f) { return f.tag == 1 && f.chans == 2 && f.bits == 16; }
bool readable(const Cwavfmt& f) {
    // The program's own format is read as it always was, whatever its header says of the frame size.
    if (native(f)) return true;
    const bool pcm = f.tag == 1 && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    const bool flt = f.tag == 3 && (f.bits == 32 || f.bits == 64);
    return (pcm || flt) && (f.chans == 1 || f.chans == 2) && f.align == f.chans * f.bits / 8;
}

int16_t clip16(double v) {
    if (!(v == v)) return 0;  // NaN
    v = std::round(v * 32768.0);
    return int16_t(std::clamp(v, -32768.0, 32767.0));
}

// One little-endian sample of the file as 16 bits: 8-bit is unsigned, wider PCM keeps its top 16
// bits, float is scaled from -1..1 and clipped.
int16_t tosample16(const unsigned char* p, uint16_t tag, uint16_t bits) {
    if (tag == 3) {
        if (bits == 32) {
            uint32_t u = get32(p);
            float f;
            std::memcpy(&f, &u, 4);
            return clip16(f);
        }
        uint64_t u = uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
        double d;
        std::memcpy(&d, &u, 8);
        return clip16(d);
    }
    switch (bits) {
    case 8: return int16_t((int(p[0]) - 128) * 256);
    case 24: return int16_t(uint16_t(p[1] | p[2] << 8));
    case 32: return int16_t(uint16_t(p[2] | p[3] << 8));
    default: return int16_t(get16(p));
    }
}

}  // namespace

Cwavfil::Cwavfil(std::string p) : Cnamfil(std::move(p)) {}

Cwavfil::~Cwavfil() {
    if (wrbuf) closewr(false, 0);
}

bool Cwavfil::openrd() {
    if (wrbuf) closewr(false, 0);
    if (fh >= 0) ::close(fh);
    rdwhy.clear();
    fh = plat::openregular(path);
    struct stat st;
    uint64_t fsize = fh >= 0 && ::fstat(fh, &st) == 0 ? uint64_t(st.st_size) : 0;
    unsigned char h[wavhdrlen];
    bool ok = fh >= 0 && rdall(fh, h, 12) == 12 && !std::memcmp(h, "RIFF", 4) && !std::memcmp(h + 8, "WAVE", 4);
    bool havefmt = false;
    // Chunks other than "fmt " and "data" (LIST, fact, bext, ...) are skipped by their length; a
    // file of endless tiny chunks is refused rather than walked.
    uint64_t at = 12;
    for (int n = 0; ok && n < 1000; ++n) {
        ok = at + 8 <= fsize && ::pread(fh, h, 8, off_t(at)) == 8;
        if (!ok) break;
        uint32_t len = get32(h + 4);
        if (!std::memcmp(h, "fmt ", 4)) {
            ok = len >= 16 && ::pread(fh, h + 8, 16, off_t(at + 8)) == 16;
            if (!ok) break;
            fmt.tag = get16(h + 8);
            fmt.chans = get16(h + 10);
            fmt.rate = get32(h + 12);
            fmt.avgbps = get32(h + 16);
            fmt.align = get16(h + 20);
            fmt.bits = get16(h + 22);
            fmt.extra = 0;
            // WAVE_FORMAT_EXTENSIBLE whose subformat is PCM is PCM.
            unsigned char sub[2];
            if (fmt.tag == 0xFFFE && len >= 40 && ::pread(fh, sub, 2, off_t(at + 8 + 24)) == 2) fmt.tag = get16(sub);
            havefmt = true;
        } else if (!std::memcmp(h, "data", 4)) {
            ok = havefmt;
            if (!ok) break;
            dataoff = at + 8;
            // The data size is trusted only as far as the file reaches, so a truncated file never
            // promises frames that reads cannot deliver; 0 (a file still being written) means "all".
            uint64_t avail = fsize - dataoff;
            datalen = len == 0 || len > avail ? avail : len;
            break;
        }
        at += 8 + uint64_t(len) + (len & 1);
    }
    ok = ok && dataoff > 0;
    src = fmt;
    if (ok && !readable(fmt)) {
        char b[160];
        std::snprintf(b, sizeof b,
                      "format %u with %u channels of %u bits; PCM of 8 to 32 bits or float, mono or stereo, is read",
                      fmt.tag, fmt.chans, fmt.bits);
        rdwhy = b;
        ok = false;
    }
    if (ok) ok = ::lseek(fh, off_t(dataoff), SEEK_SET) == off_t(dataoff);
    if (ok) {
        frames = clampframes(datalen / (native(src) ? 4 : src.align));
        rdcur = 0;
        // Everything above reads 16-bit stereo at the file's rate.
        fmt.tag = 1;
        fmt.chans = 2;
        fmt.bits = 16;
        fmt.align = 4;
        fmt.avgbps = 4 * fmt.rate;
        if (!native(src)) cvbuf.reset(new unsigned char[size_t(cvframes) * src.align]);
        else cvbuf.reset();
        return true;
    }
    if (rdwhy.empty()) rdwhy = "not a WAVE file, or a damaged one";
    dataoff = datalen = 0;
    if (fh >= 0) {
        ::close(fh);
        fh = -1;
    }
    plat::errorbox(msgopenrd, path);
    return false;
}

bool Cwavfil::rddata(void* buf, uint32_t nbytes) {
    auto* out = static_cast<unsigned char*>(buf);
    int64_t avail = 4 * (int64_t(frames) - rdcur);
    if (fh < 0 || avail <= 0) {
        if (nbytes) std::memset(out, 0, nbytes);
        return false;
    }
    size_t want = avail < int64_t(nbytes) ? size_t(avail) : nbytes;
    if (cvbuf) {
        want -= want % 4;
        const bool got = rdconvert(out, uint32_t(want / 4));
        if (want < nbytes) std::memset(out + want, 0, nbytes - want);
        return got;
    }
    size_t got = rdall(fh, out, want);
    if (got < nbytes) std::memset(out + got, 0, nbytes - got);
    if (got != want) return false;
    rdcur += int32_t(got / 4);
    return true;
}

// nframes of the file's own format, read and written to out as 16-bit stereo.
bool Cwavfil::rdconvert(unsigned char* out, uint32_t nframes) {
    const uint32_t a = src.align, ch = src.chans, bytes = src.bits / 8;
    auto* o = reinterpret_cast<int16_t*>(out);
    uint32_t done = 0;
    while (done < nframes) {
        const uint32_t n = std::min(nframes - done, cvframes);
        const size_t got = rdall(fh, cvbuf.get(), size_t(n) * a);
        const uint32_t whole = uint32_t(got / a);
        for (uint32_t k = 0; k < whole; ++k) {
            const unsigned char* f = cvbuf.get() + size_t(k) * a;
            int16_t v[2];
            for (uint32_t c = 0; c < 2; ++c) {
                const unsigned char* p = f + (c < ch ? c : 0) * bytes;
                v[c] = tosample16(p, src.tag, src.bits);
            }
            o[2 * (done + k)] = v[0];
            o[2 * (done + k) + 1] = v[1];
        }
        tole16(o + 2 * size_t(done), 2 * size_t(whole));
        rdcur += int32_t(whole);
        done += whole;
        if (whole < n) {
            std::memset(o + 2 * size_t(done), 0, 4 * size_t(nframes - done));
            return false;
        }
    }
    return true;
}

bool Cwavfil::seekus(double us) {
    if (fh < 0) return false;
    double f = std::floor(double(fmt.rate) * us * 1e-6);
    if (!(f >= 0)) return false;  // negative or NaN
    int32_t frame = f > double(frames) ? frames : int32_t(f);
    off_t pos = ::lseek(fh, off_t(dataoff) + off_t(frame) * src.align, SEEK_SET);
    if (pos < 0) return false;
    rdcur = frame;
    return pos > 0;
}

double Cwavfil::getdur() {
    // A second object reads the header, so a file this one is reading or writing is left alone;
    // only the format record is taken over.
    Cwavfil t(wrbuf ? wrtmp : path);
    t.fmt = fmt;
    t.src = src;
    double dur = 0;
    if (t.openrd() && t.src.align > 0 && t.fmt.rate > 0) dur = double(t.datalen / t.src.align) * 1000000.0 / t.fmt.rate;
    fmt = t.fmt;
    src = t.src;
    return dur;
}

void Cwavfil::closerd() {
    if (fh >= 0) ::close(fh);
    fh = -1;
}

bool Cwavfil::openwr() {
    if (wrbuf) closewr(false, 0);
    if (fh >= 0) ::close(fh);
    wrerr = 0;
    fh = plat::opentemp(path, wrtmp);
    unsigned char h[wavhdrlen];
    mkheader(h);
    if (fh < 0 || wrall(fh, h, sizeof h) != sizeof h) {
        wrerr = errno ? errno : EIO;
        if (fh >= 0) {
            ::close(fh);
            ::unlink(wrtmp.c_str());
        }
        fh = -1;
        plat::errorbox(msgopenwr, path);
        return false;
    }
    wrbuf.reset(new int16_t[wavbufvals]);
    bufpos = 0;
    frames = 0;
    peak = 0;
    qrun = 0;
    wrerr = 0;
    return true;
}

std::string Cwavfil::errtext() const { return plat::ioerror(path, wrerror()); }

void Cwavfil::flushbuf() {
    size_t n = size_t(bufpos) * 2;
    bufpos = 0;
    if (wrerr) return;
    tole16(wrbuf.get(), n / 2);
    if (wrall(fh, wrbuf.get(), n) != n) wrerr = errno ? errno : EIO;
}

void Cwavfil::putraw(const void* bytes, uint32_t nbytes) {
    if (fh < 0) return;
    if (bufpos) flushbuf();  // keep frames in the order they were handed over
    frames += int32_t(nbytes / 4);
    if (!wrerr && wrall(fh, bytes, nbytes) != nbytes) wrerr = errno ? errno : EIO;
}

void Cwavfil::putfrms(const int16_t* f, uint32_t n) {
    if (!wrbuf) return;
    while (n > 0) {
        const uint32_t k = std::min(n, (wavbufvals - bufpos) / 2);
        // The level as trackfrm keeps it, over the whole run: the loudest frame above the quiet
        // level, and the quiet frames after the last loud one.
        int32_t top = 0;
        for (uint32_t i = 0; i < 2 * k; ++i) top = std::max(top, std::abs(int32_t(f[i])));
        if (top > wavquiet) {
            peak = std::max(peak, top);
            uint32_t last = k;
            while (last-- > 0)
                if (std::abs(int32_t(f[2 * last])) > wavquiet || std::abs(int32_t(f[2 * last + 1])) > wavquiet) break;
            qrun = int32_t(k - 1 - last);
        } else {
            qrun += int32_t(k);
        }
        std::memcpy(wrbuf.get() + bufpos, f, size_t(k) * 4);
        bufpos += 2 * k;
        frames += int32_t(k);
        if (bufpos == wavbufvals) flushbuf();
        f += 2 * k;
        n -= k;
    }
}

bool Cwavfil::closewr(bool trim, int32_t extra) {
    if (!wrbuf) return false;
    if (bufpos) flushbuf();
    if (wrerr && keeppart) {
        // Only whole frames that reached the file count; a part frame at its end is cut off.
        struct stat st;
        off_t held = ::fstat(fh, &st) == 0 && st.st_size > off_t(wavhdrlen) ? st.st_size - off_t(wavhdrlen) : 0;
        if (int64_t(held / 4) < frames) frames = int32_t(held / 4);
        trim = false;
        extra = 0;
    }
    bool trimmed = trim && frames != qrun;
    bool ok = !wrerr;
    if (trimmed) {
        frames -= qrun;
        // Appended frames are true silence, not the near-silent tail that was cut.
        if (ok && extra > 0 && ::ftruncate(fh, off_t(wavhdrlen) + off_t(4) * frames) != 0) ok = false;
    }
    int64_t total = int64_t(frames) + extra;
    // The data size field is 32 bits.
    const int64_t most = (int64_t(UINT32_MAX) - 36) / 4;
    if (total < 0) total = 0;
    if (total > most) total = most;
    frames = int32_t(total);
    bool headerok = false;
    if (ok || keeppart) {
        unsigned char sz[4];
        put32(sz, uint32_t(4 * total));
        headerok = pwrall(fh, sz, 4, 40);
        put32(sz, uint32_t(4 * total + 36));
        headerok = headerok && pwrall(fh, sz, 4, 4);
        // Extending the file with zeros can itself run out of space.
        headerok = headerok && ::ftruncate(fh, off_t(wavhdrlen) + off_t(4 * total)) == 0;
    }
    ok = ok && headerok;
    wrbuf.reset();
    bufpos = 0;
    if (!ok && !wrerr) wrerr = errno ? errno : EIO;
    // A take that met a full disk keeps what reached it as a valid, shorter file; still a failure.
    const bool keep = !ok && keeppart && headerok;
    if (::close(fh) != 0 && ok) {
        ok = false;
        wrerr = errno;
    }
    fh = -1;
    kept.clear();
    const std::string& dest = keep && !keepto.empty() ? keepto : path;
    if (ok && stopclose) {
        kept = plat::commitpartial(wrtmp, path);
        if (kept.empty()) {
            ok = false;
            wrerr = errno ? errno : EIO;
        }
        wrtmp.clear();
    } else if ((ok || keep) && !plat::committemp(wrtmp, dest)) {
        ok = false;
        if (!wrerr || !keep) wrerr = errno;
    } else if (ok || keep) {
        kept = dest;
        if (keep) wrtmp.clear();
    }
    if (!ok && !wrtmp.empty()) ::unlink(wrtmp.c_str());
    wrtmp.clear();
    return ok;
}

bool Cwavfil::closestopped() {
    stopclose = true;
    const bool ok = closewr(false, 0);
    stopclose = false;
    return ok;
}

void Cwavfil::dropwr() {
    if (!wrbuf) return;
    wrbuf.reset();
    bufpos = 0;
    if (fh >= 0) ::close(fh);
    fh = -1;
    if (!wrtmp.empty()) ::unlink(wrtmp.c_str());
    wrtmp.clear();
    frames = 0;
}

bool Cwavfil::normalize(int32_t factor) {
    struct Cscale : Cwavpass {
        int32_t f;
        size_t run(const int16_t* in, size_t n, int16_t* out) override {
            for (size_t i = 0; i < n; ++i) out[i] = int16_t(uint16_t(uint64_t(int64_t(f) * in[i] >> 10)));
            return n;
        }
    } scale;
    scale.f = factor;
    return rewrite(scale);
}

bool Cwavfil::rewrite(Cwavpass& pass, bool write) {
    std::string tmp;
    int in = plat::openregular(path);
    int out = -1;
    bool ok = false;
    int err = 0;
    unsigned char h[wavhdrlen];
    struct stat st;
    if (in >= 0 && rdall(in, h, sizeof h) == sizeof h) {
        if (write) {
            out = plat::opentemp(path, tmp);
            if (out >= 0 && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 07777);
        }
        if (!write || (out >= 0 && wrall(out, h, sizeof h) == sizeof h)) {
            std::unique_ptr<int16_t[]> buf(new int16_t[2 * size_t(wavbufvals)]);
            int16_t* const v = buf.get();
            int16_t* const o = v + wavbufvals;
            const uint64_t total = frames > 0 ? 2 * uint64_t(frames) : 0;
            uint64_t left = total, put = 0;
            ok = true;
            // The pass may hold values back (a look-ahead): its tail comes after the last read.
            for (bool end = false; ok;) {
                size_t n = left < wavbufvals ? size_t(left) : wavbufvals;
                if (n > 0 && rdall(in, v, n * 2) != n * 2) {
                    ok = false;
                    break;
                }
                tole16(v, n);
                left -= n;
                const size_t m = pass.run(n > 0 ? v : nullptr, n, o);
                if (n == 0 && m == 0) end = true;
                put += m;
                if (put > total) ok = false;
                tole16(o, m);
                if (ok && write && m > 0 && wrall(out, o, m * 2) != m * 2) {
                    err = errno;
                    ok = false;
                }
                if (end) break;
            }
            // A pass that gave back more or fewer values than it took would leave a wrong header.
            ok = ok && put == total;
        } else {
            err = errno;
        }
    }
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        // A half-rescaled copy is of no use to anyone; the original is untouched.
        if (out >= 0) ::unlink(tmp.c_str());
        if (err) wrerr = err;
        plat::errorbox(msgnorm, path);
        return false;
    }
    if (!write) return true;
    if (!pass.keep()) {
        ::unlink(tmp.c_str());
        return true;
    }
    // One rename replaces the original atomically: at every moment one complete file exists.
    if (!plat::committemp(tmp, path)) {
        wrerr = errno;
        return false;
    }
    return true;
}

bool Cwavfil::align(int64_t lag) {
    if (lag == 0) return true;
    if (wrbuf || fh >= 0) return false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(wavhdrlen)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const off_t at = off_t(wavhdrlen);
    const int64_t n = int64_t(st.st_size - at) / 4;
    std::unique_ptr<char[]> buf(new char[wavbufbytes]);
    bool ok = true;
    int64_t now = 0;
    if (lag > 0) {
        // Forward in place: every read lies ahead of its write.
        now = n > lag ? n - lag : 0;
        for (int64_t done = 0; ok && done < 4 * now; done += wavbufbytes) {
            size_t c = size_t(std::min<int64_t>(wavbufbytes, 4 * now - done));
            ok = prdall(fd, buf.get(), c, at + off_t(4 * lag + done)) && pwrall(fd, buf.get(), c, at + off_t(done));
        }
    } else {
        // Backward from the end, then silence in front; the room is taken first, so that a full
        // disk fails before anything has moved.
        const int64_t add = -lag;
        now = n + add;
        if (::posix_fallocate(fd, 0, at + off_t(4 * now)) != 0) {
            ::close(fd);
            return false;
        }
        for (int64_t end = 4 * n; ok && end > 0;) {
            size_t c = size_t(std::min<int64_t>(wavbufbytes, end));
            end -= int64_t(c);
            ok = prdall(fd, buf.get(), c, at + off_t(end)) && pwrall(fd, buf.get(), c, at + off_t(4 * add + end));
        }
        std::memset(buf.get(), 0, wavbufbytes);
        for (int64_t done = 0; ok && done < 4 * add; done += wavbufbytes) {
            size_t c = size_t(std::min<int64_t>(wavbufbytes, 4 * add - done));
            ok = pwrall(fd, buf.get(), c, at + off_t(done));
        }
    }
    const int64_t most = (int64_t(UINT32_MAX) - 36) / 4;
    if (now > most) now = most;
    unsigned char sz[4];
    put32(sz, uint32_t(4 * now));
    ok = ok && pwrall(fd, sz, 4, 40);
    put32(sz, uint32_t(4 * now + 36));
    ok = ok && pwrall(fd, sz, 4, 4);
    ok = ok && ::ftruncate(fd, at + off_t(4 * now)) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) frames = int32_t(now);
    return ok;
}

void Cwavfil::setfmt() {
    fmt.tag = 1;
    fmt.chans = 2;
    fmt.rate = 44100;
    fmt.avgbps = 176400;
    fmt.align = 4;
    fmt.bits = 16;
    fmt.extra = 0;
}
