#include "platform/pcm.h"

#include <cstdlib>
#include <cstring>

namespace plat {

bool nullaudio() {
    const char* a = std::getenv("CANZIO_AUDIO");
    return a && std::strcmp(a, "null") == 0;
}

void setnullspeed(double) {}

std::unique_ptr<Cpcm> openpcm(int, bool, std::string* err) {
    if (err) *err = "not available";
    return nullptr;
}

}  // namespace plat
