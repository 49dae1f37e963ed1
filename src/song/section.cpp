/*
 * Cuts a song model to its #START..#END stretch and returns that stretch so the sound can be cut
 * to match. Kept syllables and notes are shifted so the stretch begins at 0, and the rest are
 * dropped. Syllables and lines are renumbered first into index maps. Notes, which name their
 * syllable and line by index, are then kept or dropped through those maps.
 */
#include "song/section.h"

#include <algorithm>
#include <limits>

Csection cutsection(Csong& s) {
    Csection sec;
    // A song without an audio file, or an MP3+G song, gets a whole section and an unchanged model.
    if (s.audio.empty() || s.fmt == songfmt::mp3g) return sec;
    // A negative #START counts as 0.
    sec.from = std::max(0.0, s.start);
    // An end before the start says nothing usable: the song then runs to the sound's end.
    sec.to = s.end > sec.from ? s.end : 0;
    // From 0 and to 0 leave nothing to cut, so the model keeps its start and end as read.
    if (sec.whole()) return sec;
    // An open end becomes infinity, so inside tests only the lower bound.
    const double from = sec.from, to = sec.to > 0 ? sec.to : std::numeric_limits<double>::infinity();
    auto inside = [&](double t) { return t >= from && t < to; };

    // Syllables are numbered across the song; the notes name them and their lines by index.
    constexpr size_t gone = size_t(-1);
    // Each old index maps to its new one, or to gone; syllables are counted over all lines in
    // order.
    std::vector<size_t> newsyl, newline;
    std::vector<Cxline> lines;
    size_t kept = 0;
    for (Cxline& l : s.lyr.lines) {
        Cxline nl;
        nl.para = l.para;
        for (Cxsyl& y : l.sylls) {
            if (!inside(y.t)) {
                newsyl.push_back(gone);
                continue;
            }
            newsyl.push_back(kept++);
            y.t -= from;
            nl.sylls.push_back(std::move(y));
        }
        // A line left without syllables is dropped and mapped to gone, so its notes go too.
        newline.push_back(nl.sylls.empty() ? gone : lines.size());
        if (!nl.sylls.empty()) lines.push_back(std::move(nl));
    }
    // The first kept line never starts a paragraph, even when it followed a paragraph mark in the
    // full song.
    if (!lines.empty()) lines.front().para = false;
    s.lyr.lines = std::move(lines);

    std::vector<Csung> notes;
    std::vector<int> parts;
    for (size_t i = 0; i < s.notes.size(); ++i) {
        Csung n = s.notes[i];
        // A note stays only when it starts inside and both its syllable and its line survive; an
        // index out of range drops it as well.
        if (!inside(n.start) || n.syl >= newsyl.size() || newsyl[n.syl] == gone || n.line >= newline.size() ||
            newline[n.line] == gone)
            continue;
        n.syl = newsyl[n.syl];
        n.line = newline[n.line];
        n.start -= from;
        // A note running past the end is cut there: with from 2e6 and to 5e6, a note 4.5e6–6e6
        // becomes 2.5e6–3e6.
        n.end = std::min(n.end, to) - from;
        notes.push_back(std::move(n));
        // noteparts runs parallel to notes and is kept in step with it.
        if (i < s.noteparts.size()) parts.push_back(s.noteparts[i]);
    }
    s.notes = std::move(notes);
    if (!s.noteparts.empty()) s.noteparts = std::move(parts);
    s.lyr.end = std::max(0.0, std::min(s.lyr.end, to) - from);
    // The beat grid moves with everything else, so gap may become negative.
    s.gap -= from;
    // Start and end are zeroed, so the model now reads as the whole of the cut sound.
    s.start = s.end = 0;
    return sec;
}
