// A take scored against its song, for the command line and the Recorder alike; the score is kept
// beside the take.
#pragma once
#include <functional>
#include <string>

#include "sing/score.h"

// "DIR/take3.wav" -> "DIR/take3.score.json"
std::string scorepath(const std::string& take);
// "DIR/take3.wav" -> "DIR/take3.wav.keys": how the music was played while the take was sung.
std::string keyspath(const std::string& take);

// The note beside a take: "key=K" and "speed=P" (percent) as the take ended, and, when they changed
// while it was sung, a line "played=SECONDS KEY PERCENT" from each written time on. False with err
// (naming the file) when it cannot be read or says something else.
bool readkeys(const std::string& path, Cplayed& pl, std::string& err);
std::string keystext(const Cplayed& pl, bool changed);

struct Ctakescore {
    Csheet sheet;
    Cscore score;
    std::string error;  // one line when it could not be scored
    int code = 0;       // 1: a file could not be read; 2: the song has no melody to sing
};

// Reads the song and the take and scores it against the song as it was played; melody -1 finds
// the melody.
bool scoretake(const std::string& take, const std::string& song, int melody, level lev, const Cplayed& played,
               Ctakescore& out, const std::function<void(double)>& progress = nullptr);
// Writes the score's JSON beside the take (through a temporary file); false with err.
bool savescore(const Ctakescore& ts, const std::string& take, const std::string& song, std::string& err);
