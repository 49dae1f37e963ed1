// AVI to MPEG conversion through the console encoder "DIDIvova" in the program folder: the work of
// the MPEG converter dialog and of "canzio mpeg", without any toolkit.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "video/conrun.h"

// The overall percentage (0 to 100) that a piece of the encoder's output reports: the first '%' of
// the piece, preceded by decimal digits that follow a blank; the character after the '%' names the
// pass (low four bits 1 to 4 weigh 60, 30, 5 and 5 %; anything else means the value is overall).
// -1 when the piece reports nothing.
int mpegprogress(const char* piece);

// "%02u:%02u / %02u:%02u": the part pct of dur and dur, in whole minutes and seconds.
std::string mpegtimetext(int pct, double durus);

class Cmpegconv {
public:
    // On the runner's thread: the overall percentage and the time text.
    using progfn = std::function<void(int pct, const std::string& timetext)>;
    // On the runner's thread, once per started conversion.
    using donefn = std::function<void(const Cconresult& r)>;

    explicit Cmpegconv(std::string progdir, progfn prog = {}, donefn done = {});
    // Aborts a running conversion and waits for its completion; the callbacks are not called again.
    virtual ~Cmpegconv();

    static std::string program(const std::string& progdir);
    static std::vector<std::string> arguments(const std::string& avi, const std::string& mpg);

    // Checks the input (it must exist and probe as an AVI, which gives its duration), showing the
    // tool's message when it does not, then starts the encoder. False when nothing was started.
    bool start(const std::string& avi, const std::string& mpg);
    void abort();
    // Marks the host as going away (its callbacks are not called any more), aborts and waits.
    void close();
    // Blocks until the running conversion has completed.
    void wait();
    bool running() const;
    double duration() const { return durus; }

private:
    void online();
    void ondone();

    std::string dir;
    progfn prog;
    donefn done;
    std::unique_ptr<Cconrun> run;
    std::atomic<bool> closing{false};
    double durus = 0;
};
