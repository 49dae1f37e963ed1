// csfpack IN.sf2 OUT.csf: writes a compressed bank from a SoundFont 2 bank.
#include <cstdio>
#include <string>

#include "csfwriter.h"

int main(int argc, char** argv) {
    // Exit code 2 for wrong arguments, 1 when packing fails, 0 on success.
    if (argc != 3) {
        std::fprintf(stderr, "usage: csfpack IN.sf2 OUT.csf\n");
        return 2;
    }
    Cpackstats st;
    std::string err;
    if (!packbank(argv[1], argv[2], st, err)) {
        std::fprintf(stderr, "csfpack: %s\n", err.c_str());
        return 1;
    }
    // Output size as a percentage of the input: 40 000 000 bytes in and 12 000 000 out print 30.0
    // %; an empty input shows 0.
    double ratio = st.bytesin ? 100.0 * static_cast<double>(st.bytesout) / static_cast<double>(st.bytesin) : 0;
    std::printf("csfpack: %u samples (%u coded), %llu bytes in, %llu bytes out, %.1f %%\n", st.samples,
                st.coded, static_cast<unsigned long long>(st.bytesin),
                static_cast<unsigned long long>(st.bytesout), ratio);
    return 0;
}
