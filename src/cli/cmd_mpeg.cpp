// canzio mpeg IN.avi OUT.mpg: the MPEG converter on the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "platform/sysinfo.h"
#include "work/mpegconv.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio mpeg [--quiet] IN.avi OUT.mpg\n"
        "Encodes an AVI file (as 'canzio video' makes it) into a video-CD MPEG file with the encoder\n"
        "DIDIvova of the program folder. Ctrl-C stops the encoder and leaves no output file.\n"
        "The exit status is 1 when the input is missing or not an AVI file, or the encoder fails.\n");
}

int runmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool quiet = false;
    int rc = parsepair(args, "mpeg", usage, "give one AVI file and one MPEG file", quiet, files);
    if (rc != argtaken) return rc;

    // The tool's message boxes become the one line of a failure.
    Cboxcatch boxes;
    Cprogress bar(quiet);
    bar.setlabel("mpeg");
    Cmpegconv conv(plat::progdir(), [&bar](int pct, const std::string& t) { bar.update(pct / 100.0, t); });
    if (int c = checkregular("mpeg", {files[0]}); c != argtaken) return c;
    if (!conv.start(files[0], files[1])) {
        if (!boxes.kept().empty() && boxes.kept().front().caption == "Invalid file") {
            boxes.release();
            return clifail("mpeg: " + files[0] + ": not an AVI file, or a damaged one");
        }
        return boxes.fail("mpeg", "cannot start the conversion");
    }
    bar.setmedia(conv.duration());
    rc = awaittool(conv, bar, boxes, "mpeg", Cmpegconv::program(plat::progdir()), mpegtimetext(100, conv.duration()));
    if (rc == 0 && !quiet) std::printf("%s\n", files[1].c_str());
    return rc;
}

const bool reg = regcommand({"mpeg", "encode an AVI file into a video-CD MPEG file", &runmpeg});

}  // namespace
