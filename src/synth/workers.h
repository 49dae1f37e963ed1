// Threads kept for the life of a rendering that run the tasks of one slice and wait for the next:
// no thread is started per block. A slice is a fraction of a millisecond of work, so a thread
// that has finished one waits for the next by spinning a little before it sleeps: waking a
// sleeping thread costs about as much as the work it would share.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // when every call has returned. Tasks are taken in the order of i; which thread runs which
    // is left to chance.
    void run(int count, const std::function<void(int)>& task);

private:
    void loop();
    // Runs tasks of round gen while any is left.
    void take(uint64_t gen);

    std::vector<std::thread> threads;
    const std::function<void(int)>* job = nullptr;
    // The round, its task count and the next task, in one word so that a thread never takes a
    // task of one round with the count of another.
    std::atomic<uint64_t> state{0};
    std::atomic<int> finished{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> waiting{false};  // the caller sleeps until the round's last task ends
    std::atomic<bool> quit{false};
    std::mutex m;
    std::condition_variable wake, idle;
};

// The default number of threads for one song: the processors, at most 4.
int defthreads();
