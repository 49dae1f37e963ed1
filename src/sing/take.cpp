#include "sing/take.h"

#include "export/export.h"
#include "midi/midfil.h"

std::string scorepath(const std::string& take) {
    const size_t slash = take.rfind('/'), dot = take.rfind('.');
    const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (ext ? take.substr(0, dot) : take) + ".score.json";
}

bool scoretake(const std::string& take, const std::string& song, int melody, level lev, Ctakescore& out,
               const std::function<void(double)>& progress) {
    out = Ctakescore();
    Cmidfil mf(song);
    if (!mf.rdmidi()) {
        out.error = song + ": the song could not be read";
        out.code = 1;
        return false;
    }
    if (!loadsheet(mf, melody, out.sheet, out.error)) {
        out.code = 2;
        return false;
    }
    Cpitchtrack tr;
    if (!trackwav(take, tr, out.error, progress)) {
        out.code = 1;
        return false;
    }
    out.score = score(out.sheet, tr, lev);
    return true;
}

bool savescore(const Ctakescore& ts, const std::string& take, const std::string& song, std::string& err) {
    return wrtextfile(scorepath(take), scorejson(ts.sheet, ts.score, take, song), err);
}
