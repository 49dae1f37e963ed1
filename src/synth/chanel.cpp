#include "synth/chanel.h"

#include "midi/midev.h"
#include "synth/rendctx.h"

Cchanel::Cchanel(Crendctx& ctx, int chan) : ctx(ctx), chan(chan), bank(chan == 9 ? 128 : 0) {}

Cchanel::~Cchanel() = default;

void Cchanel::reset() {
    player.reset();
    program = 0;
    curtick = 0;
    cursor = events.head;
}

void Cchanel::dispatch(const Cevnode* e) {
    const Cmidev* ev = e->ev;
    command(uint8_t(ev->cmd()), uint8_t(ev->data1()), uint8_t(ev->data2()));
}

void Cchanel::flush() {
    while (cursor && !ctx.aborted()) {
        dispatch(cursor);
        cursor = cursor->next;
    }
}

void Cchanel::render(uint32_t n) {
    uint32_t done = 0;
    const double last = events.tail ? double(events.tail->time) : 0.0;
    while (done < n && !ctx.aborted()) {
        if (curtick < last && cursor) {
            const Cevnode* e = cursor;
            if (double(e->time) > curtick) {
                // Frames until the message's first frame, rounded down.
                const double f = (double(e->time) - curtick) * ctx.spt;
                const uint32_t left = n - done;
                const uint32_t k = f >= double(left) ? left : uint32_t(f);
                if (k > 0) {
                    if (player && player->sounding()) player->render(k);
                    ctx.wrpos += k;
                    curtick += k * ctx.tps;
                    done += k;
                    continue;
                }
            }
            dispatch(e);
            cursor = e->next;
        } else {
            flush();
            if (player && player->sounding() && !ctx.aborted()) player->render(n - done);
            return;
        }
    }
}
