// 'canzio make SONG.kar --ultrastar': the song as an UltraStar song folder (the lyrics with their
// notes, the rendered audio as MP3 and, with --mp4, the HD lyric video).
#pragma once
#include <string>

#include "cli/hdvideo.h"

class Cmidfil;
class Cprogress;

// Checks before the long stages: the song has lyrics, the MP3 encoder runs, the folder can be
// made. argtaken when all is well, else the exit status after a one-line error.
int uscheck(const Cmidfil& mf, const std::string& dir);

// After the song was rendered to wavpath: DIR/Artist - Title/ with the .mp3, the .mp4 and the .txt.
// The bar runs from base to the end. Returns the exit status.
int usfinish(const Cmidfil& mf, const std::string& wavpath, const std::string& dir, const Chdargs& hd, int tempoadj,
             int melody, Cprogress& bar, double base, bool quiet, int transpose = 0);
