// Low-frequency oscillator: a triangle from 0 upwards between -1 and 1, ticked per chunk.
#pragma once
#include <cstdint>

class Clfo {
public:
    virtual ~Clfo() = default;

    void finalize();
    void start() {
        value = 0;
        state = 0;
        counter = 0;
    }
    void tick() {
        switch (state) {
        case 0:
            if (counter < dticks)
                ++counter;
            else
                state = 1;
            break;
        case 1:
            value += step;
            if (value >= 1) {
                value = 1;
                state = 2;
            }
            break;
        default:
            value -= step;
            if (value < -1) {
                value = -1;
                state = 1;
            }
            break;
        }
    }

    int32_t delay = -12000;  // timecents; exactly 0 means no delay
    int32_t freq = 0;        // absolute cents (0 = 8.176 Hz)

    float value = 0;
    int state = 0;
    int32_t counter = 0;
    int32_t dticks = 0;
    float step = 0;
};
