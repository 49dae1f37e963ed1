/*
 * Wraps a libswresample converter from a file's rate to 44100 Hz, both as interleaved 16-bit
 * stereo. open must succeed before read does anything. read drains the converter, feeds it the
 * file in blocks of inlen frames, and flushes the converter's delay once the file runs out.
 * Whatever it cannot fill is silence.
 */
#include "work/ratecv.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/wavfil.h"

Cratecv::~Cratecv() { swr_free(&swr); }

bool Cratecv::open(uint32_t inrate) {
    // Any earlier converter is freed and the flags reset, so one object can be opened again for
    // another file or rate.
    swr_free(&swr);
    ended = flushed = false;
    AVChannelLayout st = AV_CHANNEL_LAYOUT_STEREO;
    // A rate of 0, or one that does not fit the int that libswresample takes, is refused before
    // any allocation.
    if (inrate == 0 || inrate > INT32_MAX ||
        swr_alloc_set_opts2(&swr, &st, AV_SAMPLE_FMT_S16, 44100, &st, AV_SAMPLE_FMT_S16, int(inrate), 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        return false;
    }
    // inlen stereo frames of two values each; the buffer is kept across reopening.
    if (!inbuf) inbuf.reset(new int16_t[2 * inlen]);
    return true;
}

void Cratecv::read(Cwavfil& f, int16_t* out, uint32_t nframes) {
    uint32_t done = 0;
    while (swr && done < nframes) {
        auto* op = reinterpret_cast<uint8_t*>(out + 2 * done);
        int got;
        if (!ended) {
            // Frames already waiting in the converter come out first; a null input would flush it.
            const auto* ip = reinterpret_cast<const uint8_t*>(inbuf.get());
            got = swr_convert(swr, &op, int(nframes - done), &ip, 0);
            if (got == 0) {
                // Frames left in the file; a cursor past the end counts as none left.
                uint32_t left = uint32_t(std::max(0, f.getframes() - f.getcursor()));
                uint32_t n = std::min(inlen, left);
                // Four bytes per frame: two channels of 16 bits. A failed read is treated like the
                // end of the file.
                if (n == 0 || !f.rddata(inbuf.get(), 4 * n)) {
                    ended = true;
                    continue;
                }
                got = swr_convert(swr, &op, int(nframes - done), &ip, int(n));
            }
        } else if (!flushed) {
            got = swr_convert(swr, &op, int(nframes - done), nullptr, 0);
            if (got <= 0) flushed = true;
        } else {
            break;
        }
        // A converter error stops the loop; the rest of out is filled with silence below.
        if (got < 0) break;
        done += uint32_t(got);
    }
    // Worked example: 1024 frames asked for and 1000 produced leave 24 frames, 96 bytes, of zeros.
    if (done < nframes) std::memset(out + 2 * done, 0, size_t(nframes - done) * 4);
}
