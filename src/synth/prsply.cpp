#include "synth/prsply.h"

Cprsply::~Cprsply() = default;

void Cprsply::render(uint32_t) {}

bool Cprsply::sounding() const { return false; }
