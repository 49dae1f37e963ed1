// Reading songs of every text format, long ones as collections hold them: an UltraStar song of
// 4 000 notes in Windows-1252 without #ENCODING (so the encoding is detected), an UltraStar duet,
// an enhanced LRC of 700 lines with a stamp on every word, an ASS with \k on every syllable.
// Prints the median wall time of opening each (as the commands open a song) against the 50 ms a
// song may take, and, where FFmpeg is installed, the time of an ffmpeg run that reads the same LRC
// and ASS (its start included: a bound, not a like-for-like ratio).
//
//   bench_songread [FOLDER]   (FOLDER: where the songs are written; a fresh one in /tmp by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "song/song.h"

namespace {

const char* const words[] = {"love", "night", "caf\xe9", "dan\xe7", "ing", "heart", "to", "ni\xf1", "o", "fire", "sky", "we"};

std::string lrctime(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%05.2f", int(s / 60), s - 60 * int(s / 60));
    return b;
}

std::string asstime(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%d:%02d:%05.2f", int(s / 3600), int(s / 60) % 60, s - 60 * int(s / 60));
    return b;
}

void put(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

double ms(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double readtime(const std::string& path, int runs, size_t& syls) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        Csong s;
        std::string err;
        const auto a = std::chrono::steady_clock::now();
        if (!opensong(path, Csongopts(), s, err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            std::exit(1);
        }
        t.push_back(ms(std::chrono::steady_clock::now() - a));
        syls = s.lyr.count();
    }
    return median(t);
}

double ffmpegtime(const std::string& path, int runs) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return -1;
    std::vector<double> t;
    const std::string cmd = "ffmpeg -v error -nostdin -i '" + path + "' -map 0 -c copy -f null - >/dev/null 2>&1";
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        t.push_back(ms(std::chrono::steady_clock::now() - a));
    }
    return median(t);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "";
    if (dir.empty()) {
        char tmpl[] = "/tmp/bench_songread-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    put(dir + "/song.mp3", "");
    // UltraStar: 500 lines of 8 notes.
    std::string us = "#TITLE:Long Song\n#ARTIST:Bench\n#MP3:song.mp3\n#BPM:312,5\n#GAP:4321,5\n";
    int64_t beat = 0;
    for (int l = 0, k = 0; l < 500; ++l) {
        for (int n = 0; n < 8; ++n, ++k) {
            us += std::string(k % 17 == 0 ? "*" : ":") + " " + std::to_string(beat) + " 3 " + std::to_string(k % 12) + " " +
                  (n ? " " : "") + words[k % 12] + "\n";
            beat += 4;
        }
        us += "- " + std::to_string(beat) + "\n";
        beat += 6;
    }
    us += "E\n";
    put(dir + "/cp1252.txt", us);
    // The same as a UTF-8 duet: the lines alternate between the two singers.
    std::string duet = "#VERSION:1.0.0\n#TITLE:Duet\n#ARTIST:Bench\n#AUDIO:song.mp3\n#BPM:312.5\n#GAP:4321.5\n";
    for (int p = 1; p <= 2; ++p) {
        duet += "P" + std::to_string(p) + "\n";
        int64_t b = p == 1 ? 0 : 40;
        for (int l = 0; l < 250; ++l) {
            for (int n = 0; n < 8; ++n) {
                duet += ": " + std::to_string(b) + " 3 " + std::to_string(n) + " " + (n ? " " : "") + "caf\xc3\xa9\n";
                b += 4;
            }
            duet += "- " + std::to_string(b) + "\n";
            b += 48;
        }
    }
    put(dir + "/duet.txt", duet + "E\n");
    // Enhanced LRC and ASS: 700 lines of 6 words.
    std::string lrc = "[ti:Long Song]\n[ar:Bench]\n[offset:+120]\n", ass =
        "[Script Info]\nTitle: Long Song\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    double t = 5;
    for (int l = 0; l < 700; ++l) {
        lrc += "[" + lrctime(t) + "]";
        std::string text;
        for (int w = 0; w < 6; ++w) {
            lrc += "<" + lrctime(t + w * 0.4) + ">" + (w ? " " : "") + "word" + std::to_string(w);
            text += "{\\k40}" + std::string(w ? " " : "") + "word" + std::to_string(w);
        }
        lrc += "<" + lrctime(t + 2.4) + ">\n";
        ass += "Dialogue: 0," + asstime(t) + "," + asstime(t + 2.4) + ",Default,,0,0,0,," + text + "\n";
        t += 3;
    }
    put(dir + "/song.lrc", lrc);
    put(dir + "/song.ass", ass);

    const int runs = 21;
    std::printf("%-12s %10s %12s %14s %12s\n", "song", "syllables", "read ms", "of 50 ms", "ffmpeg run ms");
    for (const char* name : {"cp1252.txt", "duet.txt", "song.lrc", "song.ass"}) {
        const std::string p = dir + "/" + name;
        size_t syls = 0;
        const double m = readtime(p, runs, syls);
        const bool sub = std::string(name).find(".txt") == std::string::npos;
        const double f = sub ? ffmpegtime(p, 5) : -1;
        std::printf("%-12s %10zu %12.2f %13.0f%% ", name, syls, m, m / 50 * 100);
        if (f > 0) std::printf("%12.1f\n", f);
        else std::printf("%12s\n", "-");
    }
    if (argc < 2) std::filesystem::remove_all(dir);
    return 0;
}
