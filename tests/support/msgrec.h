// Records every message box while alive (answering the given result) and restores the previous handler.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/msgbox.h"

class Cmsgrec {
public:
    explicit Cmsgrec(plat::mbresult answer = plat::mbresult::ok) {
        // Boxes may come from worker threads while the test reads them.
        prev = plat::setmsghandler([this, answer](const plat::msgrequest& r) {
            std::lock_guard<std::mutex> l(lock);
            boxes.push_back(r);
            return answer;
        });
    }
    ~Cmsgrec() { plat::setmsghandler(prev); }
    bool has(const std::string& text) const {
        std::lock_guard<std::mutex> l(lock);
        for (const auto& b : boxes)
            if (b.text == text) return true;
        return false;
    }
    std::string last() const {
        std::lock_guard<std::mutex> l(lock);
        return boxes.empty() ? std::string() : boxes.back().text;
    }
    std::vector<plat::msgrequest> boxes;

private:
    mutable std::mutex lock;
    plat::msghandler prev;
};
