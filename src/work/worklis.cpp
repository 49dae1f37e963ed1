#include "work/worklis.h"

Cworkroute::Cworkroute(Cworklis* lis) : on(lis != nullptr) {
    if (on) prev = plat::setmsgroute([lis](const plat::msgrequest& r) { lis->message(r); });
}

Cworkroute::~Cworkroute() {
    if (on) plat::setmsgroute(std::move(prev));
}
