// An MP3+G (a zip or a .cdg beside its sound) made into an HD video by the program's own job, timed
// from opening the song to the finished file: the benchmark's side of the comparison.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "song/song.h"
#include "work/cdgmp4.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mp3gmp4 SONG.zip|SONG.cdg OUT.mp4 [--1080p] [--preset NAME]\n");
        return 2;
    }
    Ccdgmp4opts o;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--1080p")) o.height = 1080;
        else if (!std::strcmp(argv[i], "--preset") && i + 1 < argc) o.preset = argv[++i];
    }
    const auto t0 = std::chrono::steady_clock::now();
    Csong s;
    std::string err;
    if (!opensong(argv[1], {}, s, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    Ccdgmp4 job(s, argv[2], o);
    if (!job.start() || !job.run()) {
        std::fprintf(stderr, "%s\n", job.error().c_str());
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Seconds, frames of video, pictures the graphics changed to, pictures encoded.
    std::printf("%.3f %lld %lld %lld\n", secs, static_cast<long long>(job.writer().frames()), static_cast<long long>(job.changes()),
                static_cast<long long>(job.writer().pictures()));
    return 0;
}
