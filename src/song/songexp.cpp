/*
 * Turns a song model into the text of an export format. songtext sends every song that has a MIDI
 * file to rendertext, except for the kar format. Other songs are written from their lyrics and
 * notes: it rejects a song without lyrics and a tempo change, transposes a copy of the notes, and
 * falls back to notes built from the syllables when the song has none. songexport runs songtext
 * and passes its result and text to savetext.
 */
#include "song/songexp.h"

#include <algorithm>

#include "midi/midfil.h"
#include "song/karwr.h"

namespace {

// Only these keep a song's own notes and times; every other change needs the song's timeline.
bool changes(const Cxopts& o) { return o.tempoadj != 0; }

}  // namespace

Cxresult songtext(const Csong& s, xfmt f, const Cxopts& o, std::string& text) {
    Cxresult r;
    // A kar export of a MIDI song goes on from the model like any other song.
    if (f != xfmt::kar && s.mf) return rendertext(*s.mf, f, o, text);
    if (s.lyr.empty()) {
        r.code = 2;
        r.error = s.path + ": " +
                  (s.hasgraphics() ? "an MP3+G song has graphics but no syllables: its lyrics cannot be exported"
                                   : "the song has no lyrics to export");
        return r;
    }
    // Past the line above, a song with a MIDI file is here only for kar, so for any other format
    // this rejects every tempo change.
    if (changes(o) && !s.mf) {
        r.code = 2;
        r.error = s.path + ": the tempo of a song with recorded sound cannot be changed here";
        return r;
    }
    r.lines = s.lyr.lines.size();
    r.syllables = s.lyr.count();
    r.melody = s.melody;
    std::vector<Csung> notes = s.notes;
    // Freestyle notes keep their key, and the others are clamped to 0..127: key 125 shifted by +5
    // gives 127.
    if (o.transpose)
        for (Csung& n : notes)
            if (n.kind != sungfree) n.key = std::clamp(n.key + o.transpose, 0, 127);
    // Without a melody, singnotes with a default Cmelody builds notes from the syllables. These
    // supply the syllable ends and the UltraStar notes.
    const std::vector<Csung> sung = notes.empty() ? singnotes(s.lyr, Cmelody()) : notes;
    // The note is added only when the song itself had no melody, not when its notes were merely
    // transposed.
    if (s.notes.empty() && (f == xfmt::ultrastar || f == xfmt::kar))
        r.notes.push_back(std::string("the ") + songfmtname(s.fmt) +
                          " song has no melody: " + (f == xfmt::kar ? "the file holds only the syllables"
                                                                    : "every syllable is a freestyle note"));
    switch (f) {
    case xfmt::lrc: text = wrlrc(s.lyr, sylends(s.lyr, sung), false); break;
    case xfmt::elrc: text = wrlrc(s.lyr, sylends(s.lyr, sung), true); break;
    case xfmt::srt: text = wrsrt(s.lyr, sylends(s.lyr, sung)); break;
    case xfmt::txt: text = wrtxt(s.lyr); break;
    case xfmt::ass: text = wrass(s.lyr, sylends(s.lyr, sung), o.ass); break;
    case xfmt::ultrastar: {
        Cusmedia media;
        media.audio = o.audio.empty() ? songname(s.lyr) + ".mp3" : o.audio;
        media.video = o.video;
        media.cover = o.cover;
        media.background = o.background;
        // The last argument is 60e6 / bpm µs, so #BPM 300 gives 200000, and 0 is passed when the
        // song has no #BPM.
        text = wrultrastar(s.lyr, sung, media, &r.grid, s.bpm > 0 ? 60e6 / s.bpm : 0);
        break;
    }
    case xfmt::kar: {
        Csong k = s;
        // The karaoke MIDI is built from the transposed notes.
        k.notes = notes;
        text = karfile(k);
        break;
    }
    }
    return r;
}

Cxresult songexport(const Csong& s, xfmt f, const std::string& out, const Cxopts& o) {
    std::string text;
    Cxresult r = songtext(s, f, o, text);
    return savetext(std::move(r), text, out);
}

std::string ultrastarpath(const Csong& s, const std::string& dir) {
    // A MIDI song takes its folder name from its file.
    if (s.mf) return ultrastarpath(*s.mf, dir);
    const std::string name = songname(s.lyr);
    // An empty dir means the current folder.
    return (dir.empty() ? std::string(".") : dir) + "/" + name + "/" + name + ".txt";
}
