#include "midi/chaninfo.h"

#include "midi/midfil.h"

const char* const gmnames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Rhodes Piano", "Chorused Piano", "Harpsichord", "Clavinet Chromatic",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Hammond Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar(nylon)", "Acoustic Guitar(steel)", "Electric Guitar(jazz)", "Electric Guitar(clean)",
    "Electric Guitar(muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass(finger)", "Electric Bass(pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan flute",
    "Bottle Blow", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1(square)", "Lead 2(sawtooth)", "Lead 3(caliope lead)", "Lead 4(chiff lead)",
    "Lead 5(charang)", "Lead 6(voice)", "Lead 7(fifths)", "Lead 8(brass+lead)",
    "Pad 1(new age)", "Pad 2(warm)", "Pad 3(polysynth)", "Pad 4(choir)",
    "Pad 5(bowed)", "Pad 6(metallic)", "Pad 7(halo)", "Pad 8(sweep)",
    "FX 1(rain)", "FX 2(soundtrack)", "FX 3(crystal)", "FX 4(atmosphere)",
    "FX 5(brightness)", "FX 6(goblins)", "FX 7(echoes)", "FX 8(sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fidle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone", "Helicopter", "Applause", "Gunshot",
};

const char* gmname(int prog) { return prog >= 0 && prog < 128 ? gmnames[prog] : ""; }

Cchaninfo& chaninfo() {
    static Cchaninfo table;
    return table;
}

void clrinfo(Cchaninfo& ci) {
    for (auto& c : ci.ch) c = Cchanent{};
}

void addname(int chan, int prog, Cchaninfo& ci) {
    if (chan < 0 || chan >= nchan || prog < 0 || prog >= 128) return;
    std::string& name = ci[chan].name;
    if (chan == drumchan) {
        if (name.empty()) name = drumname;
        return;
    }
    const char* g = gmnames[prog];
    if (name.empty())
        name = g;
    else if (name.find(g) == std::string::npos)
        name = name + "/" + g;
}

void scanprg(const Cmidfil& mf, Cchaninfo& ci) {
    for (const auto& t : mf.tracks)
        for (const Cmidev* e = t->head; e; e = e->next)
            if (e->kind() == evchan && e->cmd() == 12) addname(e->chan(), e->data1(), ci);
}
