// The melody the lyrics are sung on: the channel that carries the sung line (by its track's name, a
// part that plays one note at a time in the singing range, and onsets that agree with the syllables),
// and the notes each syllable is sung on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/lyrics.h"

class Cmidfil;

constexpr double onsettol = 150000;  // µs: a note-on this close to a syllable may be the syllable's note
constexpr double lagtol = 60000;     // µs: and this close once the part's usual lag is allowed for
constexpr double minshare = 0.5;     // a channel matching fewer syllables is no melody
constexpr double slurgap = 250000;   // µs: a later note joins a syllable when it follows this closely
constexpr double slurmax = 2.5e6;    // µs: and starts this soon after the syllable
constexpr int lowestsung = 48;       // a part whose middle key is below this C is a bass
constexpr double maxchords = 0.3;    // a part striking several keys at once more often is chordal

struct Cmelnote {
    double on = 0, off = 0;  // µs
    int key = 0;
    uint32_t tick = 0;       // of the note-on
};

// What a channel's notes look like, lyrics aside.
struct Cpart {
    std::string name;       // the names of the tracks holding its notes, joined by " / "
    int program = -1;       // the first program change, -1 none
    int midkey = 0;         // the median key
    double chords = 0;      // share of onsets that strike several keys within 40 ms
    double sounding = 0;    // share of the song's length with one of its notes held
    size_t count = 0;       // notes
    int named = 0;          // +1 the name says a sung line, -1 an accompaniment, 0 nothing
    bool bass() const;
    bool chordal() const { return chords > maxchords; }
    bool drums = false;
};

struct Cmelody {
    int chan = -1;          // 0..15; -1: none
    size_t matched = 0;     // syllables with a note-on near them (see onsettol, lagtol)
    size_t total = 0;       // syllables
    bool lyrtrack = false;  // the track of the lyrics holds notes of the channel
    double precision = 0;   // of the notes struck while lines are sung, the share struck with a syllable
    double lag = 0;         // µs: the part's usual onset against the syllables (median)
    bool usable = true;     // not a bass, drums or a chordal part (or named by the user)
    bool forced = false;    // the user named the channel
    double confidence = 0;  // 0..1: how sure the finder is that this is the sung line
    std::string reason;     // why: "track 'Melody', one note at a time, 98 % of the syllables"
    Cpart part;
    std::vector<Cmelnote> notes;  // one voice (the highest of notes struck together), by onset
    double share() const { return total ? double(matched) / double(total) : 0; }
    bool fits() const { return chan >= 0 && (usable || forced) && share() >= minshare; }
};

// Every channel with notes, best first (drums, basses and chordal parts last). Scores are over the
// syllables of lyr.
std::vector<Cmelody> melodies(const Cmidfil& mf, const Cxlyrics& lyr, int tempoadj = 0);
// The best fitting channel, or the given one (0..15); chan -1 when the song has no notes at all.
// A channel that is no sung line (no fitting channel) comes back with fits() false.
Cmelody findmelody(const Cmidfil& mf, const Cxlyrics& lyr, int chan = -1, int tempoadj = 0);

// Without lyrics: the channels that may carry a sung line, best first by name, one note at a time,
// the singing range and how much of the song they play (nsyl > 0: parts with fewer notes than that
// many syllables go last). Basses, drums and chordal parts are left out.
std::vector<Cmelody> tunes(const Cmidfil& mf, size_t nsyl = 0, int tempoadj = 0);
// One channel's notes and part as tunes() reads them (chan 0..15), usable or not.
Cmelody channelmelody(const Cmidfil& mf, int chan, int tempoadj = 0);

// The note matched to each syllable of the song in order (index into mel.notes, -1 none): the
// nearest note after the previous one, within onsettol once the part's lag is allowed for.
std::vector<long> sylnotes(const Cxlyrics& lyr, const Cmelody& mel);

enum : char { sungnormal = ':', sungfree = 'F' };

struct Csung {
    double start = 0, end = 0;  // µs; notes never overlap
    int key = 60;               // MIDI key (freestyle notes keep 60)
    char kind = sungnormal;
    bool extra = false;         // a further note of the syllable before it (text "~")
    size_t line = 0;            // index into lyr.lines
    size_t syl = 0;             // index of the syllable among all of the song's
    std::string text;
};

// Each syllable on its note: several notes when it is sung over several, freestyle when it has no
// note (all of them when the melody does not fit).
std::vector<Csung> singnotes(const Cxlyrics& lyr, const Cmelody& mel);

// "channel 4, 97 % of the syllables" for the terminal and the dialog (channels counted from 1);
// "no channel carries the melody" when none fits.
std::string meltext(const Cmelody& mel);
