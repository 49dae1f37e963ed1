// Keys one at a time and without echo while something plays on a terminal; the terminal comes
// back as it was. Ctrl-C keeps its signal.
#pragma once
#include <poll.h>
#include <termios.h>
#include <unistd.h>

class Crawkeys {
public:
    explicit Crawkeys(bool want = true) {
        if (!want || !isatty(0) || tcgetattr(0, &old) != 0) return;
        termios t = old;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        on = tcsetattr(0, TCSANOW, &t) == 0;
    }
    ~Crawkeys() {
        if (on) tcsetattr(0, TCSANOW, &old);
    }
    Crawkeys(const Crawkeys&) = delete;
    Crawkeys& operator=(const Crawkeys&) = delete;
    // The next key pressed, -1 when none.
    int key() {
        if (!on) return -1;
        pollfd p{0, POLLIN, 0};
        unsigned char c;
        if (poll(&p, 1, 0) > 0 && read(0, &c, 1) == 1) return c;
        return -1;
    }

private:
    termios old{};
    bool on = false;
};
