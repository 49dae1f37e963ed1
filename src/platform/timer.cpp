#include "platform/timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace plat {
namespace {

using clk = std::chrono::steady_clock;
constexpr int mindelay = 1;
constexpr int maxdelay = 1000000;

// The service lives for the whole process: timers may be killed from static destructors.
class Ctimers {
public:
    unsigned set(int delayms, std::function<void(unsigned)> fn) {
        std::unique_lock<std::mutex> l(mx);
        if (!started) {
            std::thread([this] { run(); }).detach();
            started = true;
        }
        unsigned id = ++lastid;
        if (id == 0) id = ++lastid;
        auto due = clk::now() + std::chrono::milliseconds(delayms);
        byid[id] = bydue.emplace(due, entry{id, std::move(fn)});
        cv.notify_all();
        return id;
    }

    void kill(unsigned id) {
        std::unique_lock<std::mutex> l(mx);
        auto it = byid.find(id);
        if (it != byid.end()) {
            bydue.erase(it->second);
            byid.erase(it);
        }
        if (std::this_thread::get_id() == self) return;  // fn itself, or another fn: no wait
        cv.wait(l, [&] { return running != id; });
    }

private:
    struct entry {
        unsigned id;
        std::function<void(unsigned)> fn;
    };
    std::mutex mx;
    std::condition_variable cv;
    std::multimap<clk::time_point, entry> bydue;
    std::map<unsigned, std::multimap<clk::time_point, entry>::iterator> byid;
    unsigned lastid = 0;
    unsigned running = 0;
    bool started = false;
    std::thread::id self;

    void run() {
        std::unique_lock<std::mutex> l(mx);
        self = std::this_thread::get_id();
        for (;;) {
            if (bydue.empty()) {
                cv.wait(l);
                continue;
            }
            auto first = bydue.begin();
            if (first->first > clk::now()) {
                // A copy: killtimer may erase the entry while this thread waits.
                const clk::time_point due = first->first;
                cv.wait_until(l, due);
                continue;
            }
            entry e = std::move(first->second);
            byid.erase(e.id);
            bydue.erase(first);
            running = e.id;
            l.unlock();
            e.fn(e.id);
            e.fn = nullptr;  // whatever fn holds is released before killers are let go
            l.lock();
            running = 0;
            cv.notify_all();
        }
    }
};

Ctimers& timers() {
    static Ctimers* t = new Ctimers;
    return *t;
}

}  // namespace

unsigned settimer(int delayms, std::function<void(unsigned)> fn) {
    if (delayms < 0 || delayms > maxdelay || !fn) return 0;
    return timers().set(delayms, std::move(fn));
}

void killtimer(unsigned id) {
    if (id) timers().kill(id);
}

void timercaps(int& minms, int& maxms) {
    minms = mindelay;
    maxms = maxdelay;
}

uint32_t mstime() {
    static const clk::time_point start = clk::now();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - start).count());
}

}  // namespace plat
