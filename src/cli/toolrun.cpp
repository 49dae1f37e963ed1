/*
 * Supports commands that hand a file to an external encoder. Cboxcatch swaps the platform message
 * handler for one that stores every box. parsepair() reads the shared "IN OUT" arguments.
 * awaittool() polls the running conversion, turns Ctrl-C into abort() and turns the result into an
 * exit status. The catcher must exist before the conversion starts and is released before the
 * final line is printed.
 */
#include "cli/toolrun.h"

#include <chrono>
#include <thread>

#include "cli/progress.h"
#include "platform/pcm.h"
#include "work/toolconv.h"

namespace {
// A message box as one line of text: without the program's own name as its title, and without the
// separator a closing line break leaves.
std::string oneline(plat::msgrequest r) {
    // A device box guesses at its causes; the device's own answer names the one that holds.
    const std::string& c = r.caption;
    // A caption ending in " busy" marks a device box; when pcmproblem() has a report, that report
    // replaces the whole text.
    if (c.size() > 5 && c.compare(c.size() - 5, 5, " busy") == 0)
        if (std::string why = plat::pcmproblem(); !why.empty()) return why;
    if (r.caption == "Canzio") r.caption.clear();
    std::string s = plat::flattenmsg(r);
    while (!s.empty() && (s.back() == ' ' || s.back() == ':')) s.pop_back();
    return s;
}
}  // namespace

Cboxcatch::Cboxcatch()
    : prev((plat::clearpcmproblem(), plat::setmsghandler([this](const plat::msgrequest& r) {
          boxes.push_back(r);
          return plat::mbresult::ok;
      }))) {}

void Cboxcatch::release() {
    if (!active) return;
    plat::setmsghandler(prev);
    active = false;
}

int Cboxcatch::fail(const std::string& cmd, const std::string& fallback) {
    release();
    return clifail(cmd + ": " + (boxes.empty() ? fallback : oneline(boxes.front())));
}

int parsepair(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const std::string& want,
              bool& quiet, std::vector<std::string>& files) {
    int rc = parseargs(args, cmd, usage, [&](size_t& i) { return quietopt(args[i], quiet); }, files);
    // There must be exactly two operands, the input and then the output; the output is then
    // checked against the input.
    if (rc == argtaken && files.size() != 2) return clifail(cmd + ": " + want + "; see 'canzio " + cmd + " --help'");
    if (rc == argtaken) rc = checkoutput(cmd, files[1], {files[0]});
    return rc;
}

int awaittool(Ctoolconv& conv, Cprogress& bar, Cboxcatch& boxes, const std::string& cmd, const std::string& program,
              const std::string& done) {
    {
        Cstopsignals stop;
        // The loop polls every 50 ms, and abort() is called on each pass after a signal until
        // running() turns false.
        while (conv.running()) {
            if (Cstopsignals::stopped()) conv.abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The inner block ends here, so the previous signal handlers are back before any result is
        // reported.
        conv.wait();
    }
    Cconresult res = conv.result();
    if (!res.started) {
        bar.finish(false);
        return boxes.fail(cmd, "cannot run " + program);
    }
    boxes.release();
    bar.finish(res.ok(), res.ok() ? done : "");
    if (res.aborted) return clistopped(cmd + ": stopped");
    if (res.exitcode != 0) {
        // The encoder's last output line is preferred to the bare exit status.
        std::string why = res.lastline.empty() ? "exit status " + std::to_string(res.exitcode) : res.lastline;
        return clifail(cmd + ": the encoder failed: " + why);
    }
    return 0;
}
