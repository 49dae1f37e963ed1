#include "platform/notify.h"

#include <chrono>

namespace plat {

Cevqueue::Cevqueue() : owner(std::this_thread::get_id()) {}

void Cevqueue::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> l(mx);
        q.push_back(std::move(fn));
    }
    cv.notify_all();
}

void Cevqueue::send(std::function<void()> fn) {
    if (std::this_thread::get_id() == owner) {
        fn();
        return;
    }
    std::mutex dmx;
    std::condition_variable dcv;
    bool done = false;
    post([&] {
        fn();
        std::lock_guard<std::mutex> l(dmx);
        done = true;
        dcv.notify_all();
    });
    std::unique_lock<std::mutex> l(dmx);
    dcv.wait(l, [&] { return done; });
}

bool Cevqueue::runone(int timeoutms) {
    std::function<void()> fn;
    {
        std::unique_lock<std::mutex> l(mx);
        if (!cv.wait_for(l, std::chrono::milliseconds(timeoutms > 0 ? timeoutms : 0), [this] { return !q.empty(); }))
            return false;
        fn = std::move(q.front());
        q.pop_front();
    }
    fn();
    return true;
}

bool Cevqueue::pump(std::function<bool()> until, int timeoutms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (!until()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return until();
        // Short waits keep until() honest when it watches state changed by other threads.
        runone(left.count() < 20 ? int(left.count()) : 20);
    }
    return true;
}

size_t Cevqueue::pending() {
    std::lock_guard<std::mutex> l(mx);
    return q.size();
}

}  // namespace plat
