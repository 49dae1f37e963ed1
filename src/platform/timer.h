// One-shot millisecond timers on the steady clock, run by one timer thread, and the millisecond
// clock itself.
#pragma once
#include <cstdint>
#include <functional>

namespace plat {

// Calls fn(id) once, on the timer thread, delayms from now. Returns the timer's id (never 0), or
// 0 when delayms is outside timercaps().
unsigned settimer(int delayms, std::function<void(unsigned id)> fn);
// Cancels a timer. When it returns, fn is neither running nor will run, except when called from
// inside that timer's own fn (which then simply finishes). Unknown or finished ids are ignored.
void killtimer(unsigned id);
// The smallest and largest delay settimer accepts.
void timercaps(int& minms, int& maxms);
// Milliseconds on the steady clock since the first call in the process.
uint32_t mstime();

}  // namespace plat
