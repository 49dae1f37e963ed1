/*
 * Cuts the quiet tail of a stereo 16-bit WAVE in two passes over the file, read in chunks. The
 * first finds the last frame with a sample above endfloor; the second writes the frames to keep,
 * fading the last ones linearly to zero. When nothing would be cut, the file is copied through a
 * temporary file that is then committed over the destination.
 */
#include "audio/endtrim.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "audio/wavfil.h"
#include "platform/fileio.h"

namespace {
// The last frame of n whose samples rise above the floor, or -1.
int64_t lastsound(const int16_t* lr, int64_t n) {
    // Frames are interleaved left, right, so frame i is values 2i and 2i+1; scanning from the end
    // stops at the first loud frame.
    for (int64_t i = n - 1; i >= 0; --i)
        if (std::abs(int32_t(lr[2 * i])) > endfloor || std::abs(int32_t(lr[2 * i + 1])) > endfloor) return i;
    return -1;
}
}  // namespace

namespace {
bool failed(std::string& why, const std::string& text) {
    why = text;
    return false;
}

bool copyfile(const std::string& from, const std::string& to, std::string& why) {
    std::string tmp;
    const int fd = plat::opentemp(to, tmp);
    if (fd < 0) return failed(why, plat::ioerror(to, errno));
    ::close(fd);
    std::error_code ec;
    std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    // On a failed copy or commit the temporary file is removed, and the copy's own error is
    // reported in preference to errno.
    if (ec || !plat::committemp(tmp, to)) {
        const int e = ec ? ec.value() : errno;
        std::filesystem::remove(tmp, ec);
        return failed(why, plat::ioerror(to, e));
    }
    return true;
}
}  // namespace

bool endtrim(const std::string& from, const std::string& to, std::string& why) {
    Cwavfil in(from);
    if (!in.openrd()) return failed(why, from + ": " + (in.rdproblem().empty() ? "cannot be read" : in.rdproblem()));
    const int64_t frames = in.getframes();
    const uint32_t rate = in.getrate();
    // One pass for the last frame that sounds, a second for the copy: songs are read a second at a time.
    const uint32_t chunk = wavbufvals / 2;
    std::unique_ptr<int16_t[]> buf(new int16_t[wavbufvals]);
    int64_t last = -1;
    for (int64_t at = 0; at < frames;) {
        const uint32_t n = uint32_t(std::min<int64_t>(chunk, frames - at));
        if (!in.rddata(buf.get(), n * 4)) return failed(why, from + ": cannot be read");
        if (const int64_t l = lastsound(buf.get(), n); l >= 0) last = at + l;
        at += n;
    }
    // At 44100 Hz, a last loud frame of 100000 gives keep = 100001 + 44100 = 144101, capped at the
    // file's length.
    int64_t keep = last < 0 ? 0 : std::min(frames, last + 1 + int64_t(endkeep * rate));
    in.closerd();
    // Only this program's renderings are cut (a file of another rate would change its speed).
    if (rate != 44100 || keep == 0) keep = frames;
    // When from equals to, there is nothing to write and the file stays as it is.
    if (keep >= frames) return from == to || copyfile(from, to, why);
    if (!in.openrd()) return failed(why, from + ": cannot be read");
    Cwavfil out(to);
    out.setfmt();
    if (!out.openwr()) return failed(why, out.errtext());
    const int64_t fade = std::min<int64_t>(keep, int64_t(endfade * rate));
    for (int64_t at = 0; at < keep;) {
        const uint32_t n = uint32_t(std::min<int64_t>(chunk, keep - at));
        if (!in.rddata(buf.get(), n * 4)) {
            out.dropwr();
            return failed(why, from + ": cannot be read");
        }
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t left = keep - (at + i);  // frames to the end, this one included
            if (left <= fade) {
                // Linear gain to zero: with fade 8820 (0.2 s at 44100 Hz), the last frame (left 1)
                // gets 0 and the first faded frame gets 8819/8820.
                const double g = double(left - 1) / double(fade);
                buf[2 * i] = int16_t(buf[2 * i] * g);
                buf[2 * i + 1] = int16_t(buf[2 * i + 1] * g);
            }
        }
        out.putfrms(buf.get(), n);
        at += n;
    }
    in.closerd();
    if (!out.closewr(false, 0)) return failed(why, out.errtext());
    return true;
}
