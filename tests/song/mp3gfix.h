// MP3+G fixtures: CD+G packets, zips of stored or deflated entries, sound made by the ffmpeg program.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace mp3gfix {

inline bool haveffmpeg() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

// One CD+G packet of the graphics command.
inline void packet(std::vector<uint8_t>& v, size_t at, uint8_t instr, std::initializer_list<uint8_t> data) {
    if (v.size() < (at + 1) * 24) v.resize((at + 1) * 24, 0);
    uint8_t* p = &v[at * 24];
    p[0] = 0x09;
    p[1] = instr;
    size_t i = 4;
    for (uint8_t d : data) p[i++] = d & 0x3F;
}

// secs of graphics: a screen cleared to colour 0 (black) with a blue border at the start, then at
// each of draws (seconds) a tile of colour 1 (white) at the next place along the top row.
inline std::vector<uint8_t> mkcdg(double secs, const std::vector<double>& draws) {
    std::vector<uint8_t> v(size_t(secs * 300) * 24, 0);
    // Colours 0 black, 1 white, 2 blue: 4 bits each of red, green, blue in two 6-bit bytes.
    auto col = [](int r, int g, int b, uint8_t& hi, uint8_t& lo) {
        hi = uint8_t(r << 2 | g >> 2);
        lo = uint8_t((g & 3) << 4 | b);
    };
    uint8_t c[6];
    col(0, 0, 0, c[0], c[1]);
    col(15, 15, 15, c[2], c[3]);
    col(0, 0, 15, c[4], c[5]);
    packet(v, 0, 30, {c[0], c[1], c[2], c[3], c[4], c[5]});
    for (size_t k = 1; k <= 16; ++k) packet(v, k, 1, {0, uint8_t(k - 1)});
    packet(v, 17, 2, {2});
    int n = 0;
    for (double t : draws) {
        const size_t at = size_t(t * 300);
        packet(v, at, 6, {0, 1, 1, uint8_t(1 + n % 48), 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63});
        ++n;
    }
    v.resize(size_t(secs * 300) * 24);
    return v;
}

struct Centry {
    std::string name, data;
    bool deflate = false;
};

inline void le16(std::string& s, uint32_t v) { s += char(v & 255), s += char(v >> 8 & 255); }
inline void le32(std::string& s, uint32_t v) { le16(s, v & 0xFFFF), le16(s, v >> 16); }

// A zip as packers write it: local headers with the data, then the directory and its end.
inline std::string mkzip(const std::vector<Centry>& es) {
    std::string out, dir;
    for (const Centry& e : es) {
        std::string body = e.data;
        if (e.deflate) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            body.assign(deflateBound(&z, uLong(e.data.size())), '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
            z.avail_in = uInt(e.data.size());
            z.next_out = reinterpret_cast<Bytef*>(body.data());
            z.avail_out = uInt(body.size());
            deflate(&z, Z_FINISH);
            body.resize(z.total_out);
            deflateEnd(&z);
        }
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        const uint32_t off = uint32_t(out.size());
        auto common = [&](std::string& s) {
            le16(s, 20), le16(s, 0), le16(s, e.deflate ? 8 : 0), le16(s, 0), le16(s, 0x21);
            le32(s, crc), le32(s, uint32_t(body.size())), le32(s, uint32_t(e.data.size()));
            le16(s, uint32_t(e.name.size())), le16(s, 0);
        };
        le32(out, 0x04034b50);
        common(out);
        out += e.name + body;
        le32(dir, 0x02014b50);
        le16(dir, 20);
        common(dir);
        le16(dir, 0), le16(dir, 0), le16(dir, 0), le32(dir, 0), le32(dir, off);
        dir += e.name;
    }
    const uint32_t cdoff = uint32_t(out.size());
    out += dir;
    le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, uint32_t(es.size())), le16(out, uint32_t(es.size()));
    le32(out, uint32_t(dir.size())), le32(out, cdoff), le16(out, 0);
    return out;
}

// secs of a 440 Hz tone as MP3, with the tags given as "-metadata key=value ..." (may be empty).
inline bool mkmp3(const std::string& out, double secs, const std::string& tags = "") {
    const std::string cmd = "/usr/bin/ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=" + std::to_string(secs) +
                            "' -ac 2 -c:a libmp3lame -b:a 128k " + tags + " '" + out + "'";
    return std::system(cmd.c_str()) == 0;
}

// The times (µs) at which FFmpeg's CD+G decoder gives a picture unlike the one before. The decoder
// gives a frame only for a packet that draws, each at its packet's time.
inline std::vector<double> cdgchanges(const std::string& cdg) {
    std::vector<double> at;
    FILE* p = popen(("/usr/bin/ffmpeg -v error -i '" + cdg + "' -fps_mode passthrough -f framemd5 - 2>/dev/null").c_str(), "r");
    if (!p) return at;
    double tb = 1.0 / 300;
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        unsigned num = 0, den = 0;
        if (std::sscanf(line, "#tb 0: %u/%u", &num, &den) == 2 && den > 0) tb = double(num) / den;
        if (line[0] == '#') continue;
        long long pts = 0;
        char md5[64] = {};
        if (std::sscanf(line, "%*d, %lld, %*d, %*d, %*d, %63s", &pts, md5) != 2) continue;
        if (md5 != last) at.push_back(pts * tb * 1e6);
        last = md5;
    }
    pclose(p);
    return at;
}

}  // namespace mp3gfix
