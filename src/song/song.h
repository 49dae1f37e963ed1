// A song of any karaoke format: what every reader fills and every host, writer and tool reads.
// Times are µs from the start of the song's sound (the rendered MIDI, or the audio file's first sample).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/lyrics.h"
#include "export/melody.h"

class Cmidfil;

enum class songfmt { kar, ultrastar, lrc, ass, mp3g };
const char* songfmtname(songfmt f);  // "MIDI/KAR", "UltraStar", "LRC", "ASS", "MP3+G"

// Note kinds beyond the melody's normal and freestyle ones (Csung::kind), as UltraStar writes them.
enum : char { sunggolden = '*', sungrap = 'R', sungrapgolden = 'G' };

struct Csong {
    songfmt fmt = songfmt::kar;
    std::string path;      // the file read (a folder given is replaced by its .txt)
    std::string encoding;  // the text's encoding as found or named (iconv's name)

    // Tags (title, artist, album, year, genre, by, language) and the lines of timed syllables with
    // their paragraph marks; lyr.end is the end of the song's sound when known.
    Cxlyrics lyr;
    // The melody's notes by start, each naming its line and syllable (Csung::line, Csung::syl);
    // empty when the format has none (LRC, ASS, MP3+G, a MIDI without a fitting melody).
    std::vector<Csung> notes;
    std::vector<int> noteparts;  // per note: 0 solo, 1 or 2 the duet's part (empty: all solo)
    std::string part1, part2;    // a duet's singers, as the file names them
    Cmelody melody;              // MIDI: the channel the notes were taken from

    // Where the sound comes from: the synthesizer playing mf, or an audio file read through FFmpeg.
    std::string audio;                // empty: the synthesizer
    std::string vocals, instrumental;  // UltraStar's other stems, empty when not named
    double start = 0, end = 0;        // µs: where the song is to start and end (0: the whole sound)

    // Pictures beside the song (paths; empty when none): UltraStar's #COVER, #BACKGROUND, #VIDEO.
    std::string cover, background, video;
    double videogap = 0;  // µs: the video's start against the audio

    // MP3+G: the CD+G graphics stream (24-byte packets, 300 a second from the audio's start).
    std::vector<uint8_t> cdg;
    // What the song's files need while it lives: an MP3+G zip's sound is extracted into a folder of
    // its own (audio names the file in it), removed with its contents when the last copy of the song
    // goes. Null when nothing was extracted.
    std::shared_ptr<void> scratch;

    // UltraStar as read: its beat grid, so that writing it again keeps it.
    double bpm = 0;  // the #BPM line's value: a beat lasts 60 / (4 · bpm) s; 0 for other formats
    double gap = 0;  // µs: #GAP, the time of beat 0

    // MIDI/KAR: the file itself; for other formats, a karaoke MIDI made from the model on demand
    // (karmidi) for the hosts that walk a MIDI timeline.
    std::shared_ptr<Cmidfil> mf;

    bool hasmelody() const { return !notes.empty(); }
    bool haslyrics() const { return !lyr.empty(); }
    bool hasgraphics() const { return !cdg.empty(); }
};

struct Csongopts {
    std::string encoding;  // of the song's text ("" detects it)
    std::string audio;     // LRC/ASS: the audio file named by the user instead of the one beside it
    int part = 0;          // duets: 0 both parts, 1 or 2 one of them
    int melody = -1;       // MIDI: the melody's channel 0..15 instead of the one found
};

// Reads any song: a MIDI/KAR file, an UltraStar .txt or its folder, an LRC or enhanced LRC, an ASS/SSA
// karaoke file, an MP3+G zip or .cdg (with its .mp3 beside it). False with one line in err naming the
// file (and the line number for text formats) and what is wrong; s is then unusable.
bool opensong(const std::string& path, const Csongopts& o, Csong& s, std::string& err);

// The format a path names, by its extension and, for .txt, its content; false when none fits.
bool songformat(const std::string& path, songfmt& f);

// A zip whose central directory names a .cdg entry (an MP3+G as hosts store them).
bool zipholdscdg(const std::string& path);

// The readers, one per format; opensong picks one. Same contract as opensong.
bool rdkar(const std::string& path, const Csongopts& o, Csong& s, std::string& err);
bool rdultrastar(const std::string& path, const Csongopts& o, Csong& s, std::string& err);
bool rdlrc(const std::string& path, const Csongopts& o, Csong& s, std::string& err);
bool rdass(const std::string& path, const Csongopts& o, Csong& s, std::string& err);
bool rdmp3g(const std::string& path, const Csongopts& o, Csong& s, std::string& err);
// The same from bytes in memory (the fuzzers; path only names the file and finds files beside it).
bool rdultrastar(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err);
bool rdlrc(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err);
bool rdass(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err);
// An MP3+G zip's bytes (its sound is still extracted into s.scratch).
bool rdmp3g(const std::string& path, const std::string& bytes, const Csongopts& o, Csong& s, std::string& err);

// Limits every text reader keeps.
constexpr size_t maxsongbytes = 16u << 20;  // a song text file
constexpr size_t maxsongline = 64u << 10;   // one line of it
constexpr size_t maxsongnotes = 200000;     // notes or syllables

struct Csongtags;
// The tags an MP3 or a host shows: for a MIDI song its own reading of the file, else the model's.
Csongtags modeltags(const Csong& s);
// And the MP3+G reader.
constexpr size_t cdgpackbytes = 24;                       // bytes of a CD+G packet, 300 a second
constexpr size_t maxcdgbytes = cdgpackbytes * 300 * 3600 * 4;  // four hours of graphics
constexpr size_t maxmp3gbytes = size_t(768) << 20;        // a zip of graphics and sound
