#include "audio/wavfil.h"

class Cwavdev {};

void Cwavdevdel::operator()(Cwavdev* d) const { delete d; }

bool Cwavfil::woopen(int, plat::Cnotify*, plat::devfn) { return false; }
void Cwavfil::woclose() {}
bool Cwavfil::wofill(int) { return false; }
void Cwavfil::worefill() {}
bool Cwavfil::wodone() const { return true; }
int16_t* Cwavfil::wofree() { return nullptr; }
bool Cwavfil::wowrite(int16_t*) { return false; }
void Cwavfil::wopause() {}
void Cwavfil::worestart() {}
int64_t Cwavfil::woplayed() const { return 0; }
double Cwavfil::wolatency() const { return 0; }
bool Cwavfil::wolost() const { return false; }
bool Cwavfil::wiopen(int, plat::Cnotify*, plat::devfn) { return false; }
void Cwavfil::widata(int) {}
void Cwavfil::wiclose() {}
double Cwavfil::wilatency() const { return 0; }
bool Cwavfil::wilost() const { return false; }
int64_t Cwavfil::wirecorded() const { return 0; }
