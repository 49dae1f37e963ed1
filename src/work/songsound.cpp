/*
 * Decodes the song's audio, or the stretch sec of it, into a WAVE file at wavpath, passing on the
 * stop flag and turning decoder progress into work steps for lis.
 */
#include "work/songsound.h"

#include "song/audiodec.h"

bool songsound(const Csong& s, const std::string& wavpath, Cworklis* lis, const std::atomic<bool>& stop,
               std::string& err, Csection sec) {
    if (s.audio.empty()) {
        err = s.path + ": the song names no audio";
        return false;
    }
    Cdecopts o;
    o.from = sec.from;
    o.to = sec.to;
    o.stop = &stop;
    o.progress = [lis](double done, double total) {
        if (!lis) return;
        Cworkstep st;
        st.pos = done;
        st.total = total;
        // A zero total gives 0 percent rather than dividing by zero; done 30 of total 120 gives
        // 25.
        st.pct = total > 0 ? int(100 * done / total) : 0;
        lis->progress(st);
    };
    switch (decodeaudio(s.audio, wavpath, o, err)) {
    case decres::ok: return true;
    case decres::stopped: err = "stopped"; return false;
    case decres::failed: return false;
    }
    return false;
}
