#include "midi/midfil.h"
#include "platform/midiport.h"

bool Cmidfil::midopen(int, plat::Cnotify*, plat::devfn) { return false; }
void Cmidfil::midshort(const Cmidev&) {}
void Cmidfil::midlong(const Cmidev&) {}
int Cmidfil::midunprep() { return 0; }
void Cmidfil::notesoff() {}
void Cmidfil::midclose() {}
bool Cmidfil::midisopen() const { return false; }
bool Cmidfil::midpending() const { return false; }
