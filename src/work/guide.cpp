/*
 * Converts the guide setting to and from text and finds the melody channel: a valid given channel
 * is used as is, otherwise the lyrics are read and matched to a melody, giving -1 when there are
 * none or the match doesn't fit. applyguide then mutes or lowers that channel in the mixer table.
 */
#include "work/guide.h"

#include "export/lyrics.h"
#include "export/melody.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"

bool parseguide(const std::string& t, int& guide) {
    if (t == "on")
        guide = guideon;
    else if (t == "soft")
        guide = guidesoft;
    else if (t == "off")
        guide = guideoff;
    else
        return false;
    return true;
}

const char* guidename(int guide) { return guide == guideoff ? "off" : guide == guidesoft ? "soft" : "on"; }

int guidechan(const Cmidfil& mf, int melody) {
    if (melody >= 0 && melody < nchan) return melody;
    Cxlyrics lyr = readlyrics(mf);
    if (lyr.empty()) return -1;
    Cmelody m = findmelody(mf, lyr);
    return m.fits() ? m.chan : -1;
}

int applyguide(Cchaninfo& ci, const Cmidfil& mf, int guide, int melody) {
    // On leaves the table alone and never searches: only a given channel 0..15 is returned,
    // otherwise -1.
    if (guide == guideon) return melody >= 0 && melody < nchan ? melody : -1;
    const int c = guidechan(mf, melody);
    if (c < 0) return -1;
    if (guide == guideoff)
        ci[c].mute = 1;
    else
        ci[c].gain += guidesoftcb;
    return c;
}
