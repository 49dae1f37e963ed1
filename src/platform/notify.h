// Notifications to a window: device threads and workers hand functions to the thread that owns a
// window, which runs them in order. A worker never waits on that thread except through send(),
// which must not be used by a thread the window thread may join.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

class Cnotify {
public:
    virtual ~Cnotify() = default;
    // Queued; returns at once. fn runs later on the window's thread.
    virtual void post(std::function<void()> fn) = 0;
    // Queued and waited for; runs at once when called on the window's own thread.
    virtual void send(std::function<void()> fn) = 0;
};

// A plain queue for the command line and the tests. Its own thread is the one that created it.
class Cevqueue : public Cnotify {
public:
    Cevqueue();
    void post(std::function<void()> fn) override;
    void send(std::function<void()> fn) override;
    // Runs queued functions on the calling thread until until() is true (checked before each wait
    // and after each function) or timeoutms has passed; returns until()'s last value.
    bool pump(std::function<bool()> until, int timeoutms);
    // Runs one queued function, waiting at most timeoutms for it; false when none came.
    bool runone(int timeoutms);
    size_t pending();

private:
    std::mutex mx;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    std::thread::id owner;
};

// What a device reports; hdr is the buffer index (0 or 1) for wave notes, 0 otherwise.
enum class note { wom_open, wom_done, wom_close, wim_open, wim_data, wim_close, mom_open, mom_done, mom_close };
using devfn = std::function<void(note what, int hdr)>;

}  // namespace plat
