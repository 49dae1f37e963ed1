/*
 * Builds an UltraStar song folder after a song was rendered. uscheck() refuses early, before any
 * long stage. usfinish() creates the folder, trims the WAV and encodes it to MP3, draws the cover
 * and background, optionally renders a video with the title only, and writes the .txt last. The
 * stages share the progress bar above base: without --mp4 the MP3 takes all of it, and with --mp4
 * it takes 30%. Each failure returns its status at once and leaves the files already written in
 * place.
 */
#include "cli/usmake.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/endtrim.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "export/export.h"
#include "midi/midfil.h"
#include "midi/songtags.h"
#include "platform/sysinfo.h"
#include "video/lyrpag.h"
#include "work/mp3conv.h"
#include "work/uspics.h"

namespace {
// True only for an existing folder; a path that stat() cannot reach counts as not one.
bool isdir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int uscheck(const Cmidfil& mf, const std::string& dir) {
    if (readlyrics(mf).empty()) return clibad("make: " + mf.path + ": the song has no lyrics to export");
    std::string enc = Cmp3conv::program(plat::progdir());
    // The encoder is checked for the right to run before any long stage starts.
    if (access(enc.c_str(), X_OK) != 0) return clifail("make: cannot run " + enc);
    if (!isdir(dir) || access(dir.c_str(), W_OK) != 0) return clifail("make: cannot write into " + dir);
    return argtaken;
}

int usfinish(const Cmidfil& mf, const std::string& wavpath, const std::string& dir, const Chdargs& hd, int tempoadj,
             int melody, Cprogress& bar, double base, bool quiet, int transpose) {
    const std::string txt = ultrastarpath(mf, dir);
    // The folder is the .txt path without its last part, and name is the folder's own last part:
    // "out/A - B/A - B.txt" gives folder "out/A - B" and name "A - B".
    const std::string folder = txt.substr(0, txt.rfind('/'));
    std::string name = folder.substr(folder.rfind('/') + 1);
    // An existing folder is accepted, so a second run writes into the same place.
    if (::mkdir(folder.c_str(), 0777) != 0 && !isdir(folder)) {
        bar.finish(false);
        return clifail("make: cannot create the folder " + folder);
    }
    const double share = 1 - base;
    // For example, base 0.6 gives a share of 0.4; with --mp4 the MP3 fills 0.6..0.72 and the video
    // fills 0.72..1.0.
    const double mp3share = hd.mp4 ? share * 0.3 : share;

    // The audio beside the notes, through the MP3 converter; it ends soon after the music.
    if (std::string why; !endtrim(wavpath, wavpath, why)) {
        // The WAV is trimmed in place, with the same path as source and target.
        bar.finish(false);
        return clifail("make: " + why);
    }
    {
        // The scope makes sure the box catcher and the converter are gone before the next stage.
        // awaittool() returns 0 only on success.
        Cboxcatch boxes;
        Cmp3conv conv(plat::progdir(), [&bar, base, mp3share](int pct, const std::string& t) {
            bar.update(base + mp3share * pct / 100.0, "mp3 " + t);
        });
        conv.settags(Cmp3conv::tagsof(songtags(mf)));
        conv.start(wavpath, folder + "/" + name + ".mp3");
        if (int rc = awaittool(conv, bar, boxes, "make", Cmp3conv::program(plat::progdir()), "mp3"); rc != 0) return rc;
    }
    Cxopts o;
    o.melody = melody;
    o.tempoadj = tempoadj;
    o.transpose = transpose;
    o.audio = name + ".mp3";
    // The cover (title and artist) and the background the game shows when there is no video.
    {
        const Csongtags tags = songtags(mf);
        Cuspics pics;
        std::string err;
        if (!writeuspics(folder, name, tags.title, tags.artist, hd.opts.colours, hd.opts.picture, pics, err))
            return clifail("make: " + err);
        o.cover = pics.cover;
        o.background = pics.background;
    }
    // The game draws the lyrics itself: the video is the background with the title only.
    if (hd.mp4) {
        o.video = name + ".mp4";
        Chdargs bare = hd;
        bare.opts.lyrics = false;
        const Csongtags tags = songtags(mf);
        bare.opts.title = tags.title;
        bare.opts.artist = tags.artist;
        // The video is rendered without lyrics, and its share of the bar starts where the MP3's
        // share ended.
        int rc = runmp4(bldlist(mf), mf.division, wavpath, folder + "/" + o.video, bare, 0, bar, base + mp3share,
                        share - mp3share, "make");
        if (rc != 0) return rc;
    }
    Cxresult r = exportlyrics(mf, xfmt::ultrastar, txt, o);
    // Status 2 from the exporter, meaning input that cannot be used, stays 2; every other failure
    // becomes 1.
    if (r.code != 0) return r.code == 2 ? clibad("make: " + r.error) : clifail("make: " + r.error);
    if (!quiet) std::fprintf(stderr, "canzio: make: melody: %s\n", meltext(r.melody).c_str());
    for (const std::string& n : r.notes) std::fprintf(stderr, "canzio: make: warning: %s\n", n.c_str());
    // Only the .txt path goes to stdout, for scripts; every other message goes to stderr.
    if (!quiet) std::printf("%s\n", txt.c_str());
    return 0;
}
