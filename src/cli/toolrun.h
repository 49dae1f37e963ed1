// Running an encoder of the program folder from the terminal, as 'canzio mp3', 'mpeg' and 'make' do.
#pragma once
#include <string>
#include <vector>

#include "platform/msgbox.h"

class Cprogress;
class Ctoolconv;

// While it lives, message boxes are kept instead of shown: a converter's box becomes the one line
// of a failure.
class Cboxcatch {
public:
    Cboxcatch();
    ~Cboxcatch() { release(); }
    Cboxcatch(const Cboxcatch&) = delete;
    Cboxcatch& operator=(const Cboxcatch&) = delete;
    // Puts the previous handler back.
    void release();
    // Releases, prints "canzio: <cmd>: " and the first box kept (else fallback) as one line and returns 1.
    int fail(const std::string& cmd, const std::string& fallback);
    const std::vector<plat::msgrequest>& kept() const { return boxes; }

private:
    std::vector<plat::msgrequest> boxes;
    plat::msghandler prev;
    bool active = true;
};

// "[--quiet] IN OUT", the arguments of the converter commands; want says what the two files are
// when there are not two. Returns argtaken when the arguments are good, else the exit status.
int parsepair(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const std::string& want,
              bool& quiet, std::vector<std::string>& files);

// Waits for a conversion that conv.start() began (or refused to begin); Ctrl-C aborts it. Then the
// boxes are released and the end becomes the exit status: on a failure the bar ends where it is and
// one line "canzio: <cmd>: ..." tells why; on success the bar ends full on done.
int awaittool(Ctoolconv& conv, Cprogress& bar, Cboxcatch& boxes, const std::string& cmd, const std::string& program,
              const std::string& done);
