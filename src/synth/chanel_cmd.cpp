#include "synth/chanel.h"

// Program and bank only; the preset player is created here once voices exist.
void Cchanel::command(uint8_t cmd, uint8_t d1, uint8_t d2) {
    if (cmd == 12) {
        player.reset();
        program = d1;
    } else if (cmd == 11 && d1 == 0) {
        player.reset();
        bank = d2;
    }
}
