// The lyric and sing-along exports of one song: the one entry point for the command line, the
// desktop dialog and the batch runner.
#pragma once
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/lyrics.h"
#include "export/melody.h"

class Cmidfil;

// kar: a karaoke MIDI of the melody and the syllables, written from the song model (src/song/karwr.h).
enum class xfmt { lrc, elrc, ass, srt, txt, ultrastar, kar };

// "lrc", "elrc", "ass", "srt", "txt", "ultrastar", "kar"; false for anything else.
bool parsexfmt(const std::string& name, xfmt& f);
const char* xfmtname(xfmt f);
// The file extension, with its dot.
const char* xfmtext(xfmt f);

struct Cxopts {
    int melody = -1;       // channel 0..15; -1: found from the song
    int tempoadj = 0;      // as the converter takes it, so that times match a rendered WAVE
    int transpose = 0;     // semitones, as the converter takes it: UltraStar pitches follow the key
    std::string audio;     // UltraStar: the audio file's name beside the .txt (default: its name + .mp3)
    std::string video;     // UltraStar: the video's name, empty for none
    std::string cover, background;  // UltraStar: the pictures' names, empty for none
    Cassstyle ass;
    std::string encoding;  // of the song's text when it is read here ("" detects it)
};

struct Cxresult {
    int code = 0;            // 0 written; 1 a failure (reading, writing); 2 the song cannot be exported
    std::string error;       // one line, naming the file
    std::string path;        // what was written
    std::vector<std::string> notes;  // things the user should know (a melody that does not fit)
    Cmelody melody;          // the channel used (UltraStar) or found
    Cusgrid grid;            // UltraStar
    size_t lines = 0, syllables = 0;
};

// The file's text, without writing it.
Cxresult rendertext(const Cmidfil& mf, xfmt f, const Cxopts& o, std::string& text);
// Writes the file under a temporary name and gives it the name out when complete.
Cxresult exportlyrics(const Cmidfil& mf, xfmt f, const std::string& out, const Cxopts& o);
// The same from the song's path (read here; message boxes of the reader go to the installed handler).
Cxresult exportlyrics(const std::string& song, xfmt f, const std::string& out, const Cxopts& o);

// The UltraStar song folder's name and the .txt in it under dir: "DIR/Artist - Title/Artist - Title.txt".
std::string ultrastarpath(const Cmidfil& mf, const std::string& dir);

// The song's notes as the UltraStar export places them (melody, grid and all), with the lyrics
// they belong to; code and error as rendertext gives them.
Cxresult usplaced(const Cmidfil& mf, const Cxopts& o, Cxlyrics& lyr, std::vector<Cusnote>& notes);

// Writes the text of an export that rendered (r.code 0) to out; r with the path, or with the error.
Cxresult savetext(Cxresult r, const std::string& text, const std::string& out);

// Writes data to path through a temporary file beside it; err names the file on failure.
bool wrtextfile(const std::string& path, const std::string& data, std::string& err);
