// Writes a song's lyrics as an ASS subtitle file with \k karaoke tags, the same lines and syllable
// times the lyric video shows, so that FFmpeg can draw the equivalent video for a comparison.
#include <cstdio>
#include <string>
#include <vector>

#include "midi/midfil.h"
#include "midi/songtime.h"

namespace {

std::string asstime(double us) {
    long cs = us > 0 ? static_cast<long>(us / 10000 + 0.5) : 0;
    char b[32];
    std::snprintf(b, sizeof b, "%ld:%02ld:%02ld.%02ld", cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
    return b;
}

struct Csyl {
    double t;
    std::string text;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkass SONG.kar WIDTH HEIGHT > SONG.ass\n");
        return 2;
    }
    Cmidfil mf(argv[1]);
    if (!mf.rdmidi()) return 1;
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    Ctickclock clock(mf);
    std::vector<std::vector<Csyl>> lines(1);
    for (const Cmidev* ev : lyricevents(mf)) {
        std::string s = evtext(*ev);
        if (s.rfind("@", 0) == 0) continue;
        bool brk = false;
        while (!s.empty() && (s[0] == '\\' || s[0] == '/' || s[0] == '\r' || s[0] == '\n')) {
            brk = true;
            s.erase(0, 1);
        }
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) {
            s.pop_back();
            if (!lines.back().empty() || brk) brk = true;
        }
        if (brk && !lines.back().empty()) lines.emplace_back();
        if (!s.empty()) lines.back().push_back({clock.at(static_cast<uint32_t>(ev->time)), s});
    }
    std::printf("[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\nWrapStyle: 2\n\n", w, h);
    std::printf("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n");
    // Primary is the sung colour, secondary the unsung one (ASS colours are &HBBGGRR).
    std::printf("Style: K,Liberation Sans,%d,&H000000FF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,"
                "8,8,8,%d,1\n\n", h * 28 / 400, h * 12 / 100);
    std::printf("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (l.empty()) continue;
        // Four lines on screen: a line shows from two lines before its turn until the next line's.
        double start = i >= 2 && !lines[i - 2].empty() ? lines[i - 2].front().t : 0;
        double end = i + 1 < lines.size() && !lines[i + 1].empty() ? lines[i + 1].front().t : l.back().t + 2e6;
        int row = static_cast<int>(i % 4);
        std::string text = "{\\pos(" + std::to_string(w / 2) + "," +
                           std::to_string(h * 12 / 100 + row * (h * 28 / 400 + h * 12 / 100)) + ")}";
        if (l.front().t > start) text += "{\\k" + std::to_string(static_cast<long>((l.front().t - start) / 10000)) + "}";
        for (size_t k = 0; k < l.size(); ++k) {
            double next = k + 1 < l.size() ? l[k + 1].t : l[k].t + 500000;
            text += "{\\k" + std::to_string(static_cast<long>((next - l[k].t) / 10000)) + "}" + l[k].text;
        }
        std::printf("Dialogue: 0,%s,%s,K,,0,0,0,,%s\n", asstime(start).c_str(), asstime(end).c_str(), text.c_str());
    }
    return 0;
}
