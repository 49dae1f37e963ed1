// What the converters that run an encoder of the program folder share: one console run at a time,
// the host's progress and completion callbacks, and a close that never calls the host again.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/conrun.h"
#include "work/worklis.h"

class Ctoolconv {
public:
    // On the runner's thread: the percentage and the status text.
    using progfn = std::function<void(int pct, const std::string& status)>;
    // On the runner's thread, once per started conversion.
    using donefn = std::function<void(const Cconresult& r)>;

    Ctoolconv(std::string progdir, progfn prog, donefn done);
    // The same through the work's listener (not owned; may be null): progress with pct and text,
    // done with the run's result, and the boxes raised on the runner's thread.
    Ctoolconv(std::string progdir, Cworklis* lis);
    // A derived converter calls close() in its own destructor: the runner calls back into it.
    virtual ~Ctoolconv();

    void abort();
    // Marks the host as going away (its callbacks are not called any more), aborts and waits.
    void close();
    // Blocks until the running conversion has completed.
    void wait();
    bool running() const;
    // How the last conversion ended (default: not started); complete once wait() has returned.
    Cconresult result() const { return lastres; }

protected:
    // Starts the program; its output goes through parse() to the progress callback, its end to the
    // completion callback (after the "Conversion error" box when it could not be started).
    void launch(const std::string& program, const std::vector<std::string>& args);
    // One piece of the program's output: true, with pct and text, when it reports progress.
    virtual bool parse(const char* piece, int& pct, std::string& text) = 0;
    // The program ran; called before the completion callback.
    virtual void ranout() {}

    const std::string dir;
    const progfn prog;

private:
    void online();
    void ondone();

    donefn done;
    Cworklis* lis = nullptr;
    std::unique_ptr<Cconrun> run;
    std::atomic<bool> closing{false};
    Cconresult lastres;
};
