// Threads kept for the life of a rendering that run the tasks of one slice and wait for the next:
// no thread is started per block. A slice is a fraction of a millisecond of work, so a thread
// that has finished one waits for the next by spinning a little before it sleeps: waking a
// sleeping thread costs about as much as the work it would share.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Cworkers {
public:
    // n threads in all, the caller's included (n - 1 are started).
    explicit Cworkers(int n);
    ~Cworkers();
    Cworkers(const Cworkers&) = delete;
    Cworkers& operator=(const Cworkers&) = delete;

    int size() const { return int(threads.size()) + 1; }
    // Calls task(i) once for every i in [0, count), on the caller and the kept threads, and returns
    // when every call has returned. split (size() + 1 ascending offsets from 0 to count, or null:
    // all to the caller) gives each thread its own tasks, thread 0 being the caller: a thread runs
    // its own from the first, then takes the last ones left to others. Which thread runs which
    // task is otherwise left to chance.
    void run(int count, const std::function<void(int)>& task, const int* split = nullptr);

private:
    void loop(int me);
    void take(int me);
    int own(int t);
    int steal(int t);
    void exec(int i);

    const bool spin;  // wait for the next round by spinning first
    std::vector<std::thread> threads;
    const std::function<void(int)>* job = nullptr;
    int total = 0;
    // Each thread's tasks left, first << 32 | end.
    struct alignas(64) Crange {
        std::atomic<uint64_t> v{0};
    };
    std::unique_ptr<Crange[]> ranges;
    std::atomic<uint64_t> round{0};
    std::atomic<int> finished{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> waiting{false};  // the caller sleeps until the round's last task ends
    std::atomic<bool> quit{false};
    std::mutex m;
    std::condition_variable wake, idle;
};

// The default number of threads for one song: the processors, at most 4.
int defthreads();
