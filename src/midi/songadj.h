// A song made at another tempo for good: its Set Tempo events rescaled in memory, so that every
// reader of its time line (the synthesizer, the lyrics video, the exports) keeps to one clock.
#pragma once
#include <string>

class Cmidfil;

// Every tempo × (1 + tempoadj / 100), as the converter's tempo adjustment; a song without a Set
// Tempo event at tick 0 gets one (the default tempo, rescaled) at the head of its first track.
// False (and the song unchanged) when a rescaled tempo would not fit a Set Tempo event; why says so.
bool scaletempo(Cmidfil& mf, int tempoadj, std::string& why);

// The converter's tempo adjustment that plays a song at speed percent of a song already adjusted
// by tempoadj, rounded to the whole percent it takes (-99..10000).
int speedadj(int tempoadj, double speed);
