#include "platform/msgbox.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace plat {
namespace {
std::mutex mtx;
msghandler handler;
bool dedup = false;
std::set<std::string> shown;
thread_local msgroutefn route;
}  // namespace

mbresult firstbutton(mbbuttons b) {
    return b == mbbuttons::yesno || b == mbbuttons::yesnocancel ? mbresult::yes : mbresult::ok;
}

msgroutefn setmsgroute(msgroutefn fn) {
    msgroutefn old = std::move(route);
    route = std::move(fn);
    return old;
}

mbresult showmsg(const msgrequest& r) {
    msghandler h;
    {
        std::lock_guard<std::mutex> lk(mtx);
        h = handler;
    }
    return h ? h(r) : consolehandler(r);
}

msghandler setmsghandler(msghandler h) {
    std::lock_guard<std::mutex> lk(mtx);
    msghandler old = std::move(handler);
    handler = std::move(h);
    return old;
}

std::string flattenmsg(const msgrequest& r) {
    std::string out = r.caption.empty() ? std::string() : r.caption + ": ";
    for (size_t i = 0; i < r.text.size(); ++i) {
        char c = r.text[i];
        if (c == '\r') continue;
        if (c == '\n') {
            // "causes:\n1) ..." reads "causes: 1) ...", not "causes:: 1) ...", and a sentence that
            // goes on in the next line ("corrupt\nor it has ...") goes on after a space.
            if (out.empty() || out.back() == ' ') continue;
            const char next = i + 1 < r.text.size() ? r.text[i + 1] : 0;
            const bool item = i + 2 < r.text.size() && r.text[i + 2] == ')';  // "a) ...", "b) ..."
            out += out.back() == ':' || (next >= 'a' && next <= 'z' && !item) ? " " : ": ";
            continue;
        }
        out += c;
    }
    return out;
}

void setconsolededup(bool on) {
    std::lock_guard<std::mutex> lk(mtx);
    dedup = on;
    shown.clear();
}

mbresult consolehandler(const msgrequest& r) {
    std::string line = flattenmsg(r);
    {
        std::lock_guard<std::mutex> lk(mtx);
        if (dedup && !shown.insert(line).second) goto answer;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
answer:
    return firstbutton(r.buttons);
}

mbresult msgbox(const std::string& text, const std::string& caption, mbicon icon, mbbuttons buttons) {
    msgrequest r{text, caption, icon, buttons};
    if (route) {
        msgroutefn fn = std::move(route);
        route = nullptr;
        fn(r);
        route = std::move(fn);
        return firstbutton(buttons);
    }
    return showmsg(r);
}

void errorbox(const std::string& text, const std::string& file) {
    msgrequest r{text, "Error!", mbicon::error, mbbuttons::ok, file};
    if (route) {
        msgroutefn fn = std::move(route);
        route = nullptr;
        fn(r);
        route = std::move(fn);
        return;
    }
    showmsg(r);
}

}  // namespace plat
