// What every work of the tools (converter, AVI job, MPEG and MP3 runs) reports to the side that
// drives it, in one shape. All three calls come on the worker's thread, and none of them may wait
// for the window thread: the window thread may be joining that very worker (Abort, Close). A
// window posts what it needs to its own queue and returns.
#pragma once
#include <string>

#include "platform/conrun.h"
#include "platform/msgbox.h"

struct Cworkstep {
    int pct = 0;       // 0 to 100
    double pos = 0;    // µs done (song time rendered, video time drawn); 0 when the work cannot tell
    double total = 0;  // µs of the whole; 0 when unknown
    std::string text;  // the status text of the tool, empty when it has none
};

struct Cworkend {
    bool ok = false;       // ran to its end (a console tool: and said it succeeded)
    bool aborted = false;  // stopped by abort or a stop code
    Cconresult run;        // the console run, for the tools that start a program
};

class Cworklis {
public:
    virtual ~Cworklis() = default;
    virtual void progress(const Cworkstep&) {}
    // Once per started work, after its last progress.
    virtual void done(const Cworkend&) {}
    // A box the work raised while running. The work goes on at once with the box's first button
    // as the answer. By default the installed box handler gets it without waiting.
    virtual void message(const plat::msgrequest& r) { plat::showmsg(r); }
};

// While alive on a worker's thread, the boxes raised there go to lis->message (lis may be null:
// nothing changes).
class Cworkroute {
public:
    explicit Cworkroute(Cworklis* lis);
    ~Cworkroute();
    Cworkroute(const Cworkroute&) = delete;
    Cworkroute& operator=(const Cworkroute&) = delete;

private:
    bool on;
    plat::msgroutefn prev;
};
