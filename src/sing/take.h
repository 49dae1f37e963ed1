// A take scored against its song, for the command line and the Recorder alike; the score is kept
// beside the take.
#pragma once
#include <functional>
#include <string>

#include "sing/score.h"

// "DIR/take3.wav" -> "DIR/take3.score.json"
std::string scorepath(const std::string& take);

struct Ctakescore {
    Csheet sheet;
    Cscore score;
    std::string error;  // one line when it could not be scored
    int code = 0;       // 1: a file could not be read; 2: the song has no melody to sing
};

// Reads the song and the take and scores it; melody -1 finds the melody.
bool scoretake(const std::string& take, const std::string& song, int melody, level lev, Ctakescore& out,
               const std::function<void(double)>& progress = nullptr);
// Writes the score's JSON beside the take (through a temporary file); false with err.
bool savescore(const Ctakescore& ts, const std::string& take, const std::string& song, std::string& err);
