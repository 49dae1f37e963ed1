// Writes the songs of worldsongs.h into a folder, one NAME.kar each, and NAME.txt with their lines
// and the OCR language (for bench scripts that read the videos back).
#include <cstdio>
#include <fstream>

#include "support/worldsongs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: worldsongs FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const Cworldsong& s : worldsongs()) {
        std::vector<uint8_t> b = worldbytes(s);
        std::ofstream k(dir + "/" + s.name + ".kar", std::ios::binary);
        k.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        std::ofstream t(dir + "/" + s.name + ".txt", std::ios::binary);
        t << s.tess << "\n";
        for (const std::string& l : worldlines(s)) t << l << "\n";
        if (!k || !t) {
            std::fprintf(stderr, "worldsongs: %s: could not be written\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}
