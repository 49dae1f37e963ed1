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
}  // namespace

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
            out += ": ";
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
    switch (r.buttons) {
    case mbbuttons::yesno:
    case mbbuttons::yesnocancel:
        return mbresult::yes;
    default:
        return mbresult::ok;
    }
}

mbresult msgbox(const std::string& text, const std::string& caption, mbicon icon, mbbuttons buttons) {
    msgrequest r{text, caption, icon, buttons};
    msghandler h;
    {
        std::lock_guard<std::mutex> lk(mtx);
        h = handler;
    }
    return h ? h(r) : consolehandler(r);
}

void errorbox(const std::string& text) { msgbox(text, "Error!", mbicon::error, mbbuttons::ok); }

}  // namespace plat
