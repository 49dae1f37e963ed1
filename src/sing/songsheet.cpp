#include "sing/songsheet.h"

#include <cmath>

#include "midi/midfil.h"

bool songsheet(const Csong& s, int melody, Csheet& sh, std::string& err) {
    if (s.mf) return loadsheet(*s.mf, melody, sh, err);
    sh = Csheet();
    if (!s.hasmelody()) {
        err = s.path + ": " + (s.fmt == songfmt::mp3g ? "an MP3+G song" : std::string("the ") + songfmtname(s.fmt) + " song") +
              " has no melody to score against";
        return false;
    }
    // The file's own beat when it has one, else a hop of the pitch tracker.
    const double beat = s.bpm > 0 ? 60e6 / (4 * s.bpm) : delaystep;
    const double gap = s.bpm > 0 ? s.gap : 0;
    std::vector<Csnote> notes;
    for (size_t i = 0; i < s.notes.size(); ++i) {
        const Csung& u = s.notes[i];
        // A duet is sung by one singer at a time here: the first part (and the notes both sing).
        if (i < s.noteparts.size() && s.noteparts[i] == 2) continue;
        Csnote n;
        n.start = u.start;
        n.end = u.end;
        n.beat = std::llround((u.start - gap) / beat);
        n.beats = std::max<int64_t>(1, std::llround((u.end - u.start) / beat));
        n.key = u.key;
        // Rap notes are spoken: no tone to hold the singer to.
        n.free = u.kind == sungfree || u.kind == sungrap || u.kind == sungrapgolden;
        n.line = u.line;
        n.text = u.text;
        notes.push_back(n);
        // The melody as heard: the song's own notes (no MIDI channel carries them).
        if (!n.free) sh.mel.notes.push_back({u.start, u.end, u.key});
    }
    std::vector<std::string> texts;
    for (const auto& l : s.lyr.lines) texts.push_back(l.text());
    sh.played = Cplayed();
    const Cmelody mel = sh.mel;
    if (!mksheet(std::move(notes), texts, beat, sh)) {
        err = s.path + ": the song has no notes to sing";
        return false;
    }
    sh.gap = gap;
    sh.mel = mel;
    return true;
}
