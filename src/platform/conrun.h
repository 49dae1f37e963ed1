// Runs a console program as a child process with its standard output and standard error joined
// into one pipe and an empty standard input, polls it every 100 ms on a worker thread and hands
// its output to the caller line by line.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// How a run ended, as the callers report it.
struct Cconresult {
    bool started = false;
    bool aborted = false;
    int exitcode = 0;
    std::string lastline;  // the child's last line of output
    // The program ran to its end and said it succeeded.
    bool ok() const { return started && !aborted && exitcode == 0; }
};

class Cconrun {
public:
    // Called on the worker thread with the number of characters queued; take them with getout().
    using linefn = std::function<void(size_t queued)>;
    // Called on the worker thread exactly once per start(), after the child ended, was aborted or
    // could not be started. It may delete the runner: the worker touches nothing of it afterwards.
    using donefn = std::function<void()>;

    static constexpr int stillactive = 259;  // exit code while the child runs
    static constexpr int pollms = 100;

    // program: the full path of the console program (a name without '/' is looked up in PATH).
    Cconrun(std::string program, donefn done = {}, linefn line = {});
    virtual ~Cconrun();
    Cconrun(const Cconrun&) = delete;
    Cconrun& operator=(const Cconrun&) = delete;

    // Starts the program with these arguments, each passed to it as one argument as it stands
    // (no shell, no quoting). Ignored while a child runs.
    void start(const std::vector<std::string>& args);
    // Kills the child (and its process group), reaps it and closes the pipes. The worker then
    // calls the completion callback within one poll period.
    void abort();
    // Moves up to count queued characters into buf, adds a terminating zero (buf holds count + 1
    // bytes) and returns how many were moved.
    size_t getout(char* buf, size_t count);
    // Blocks until the worker of the last start() has called its completion callback. Must not be
    // called from the callbacks themselves.
    void wait();

    const std::string& program() const { return prog; }
    bool running() const { return isrunning; }
    bool started() const { return wasstarted; }
    bool aborted() const { return wasaborted; }
    // 259 while running, the child's exit status after it ended (128 + signal when it was killed),
    // -1 when it could not be started.
    int exitcode() const { return code; }
    // The last non-empty line (or carriage-return-separated piece) the child printed.
    std::string lastline() const;
    Cconresult result() const { return {started(), aborted(), exitcode(), lastline()}; }

private:
    void worker();
    void readout();
    void takebytes(const char* p, size_t n);
    void closefds();
    void joinworker();

    std::string prog;
    donefn done;
    linefn line;

    mutable std::mutex pm;  // child pid and pipe ends
    std::condition_variable wake;
    pid_t pid = 0;
    int outfd = -1;  // read end of the child's stdout/stderr
    int infd = -1;   // write end of the child's stdin; nothing is ever written

    mutable std::mutex qm;  // output queue and last line
    std::deque<char> queue;
    std::string curline, lastln;

    std::atomic<bool> isrunning{false};
    std::atomic<bool> wasstarted{false};
    std::atomic<bool> wasaborted{false};
    std::atomic<int> code{0};

    std::mutex tm;  // held while the worker's thread object is being stored
    std::thread thr;
};
