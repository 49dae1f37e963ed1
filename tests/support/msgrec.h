// Records every message box while alive (answering the given result) and restores the previous handler.
#pragma once
#include <string>
#include <vector>

#include "platform/msgbox.h"

class Cmsgrec {
public:
    explicit Cmsgrec(plat::mbresult answer = plat::mbresult::ok) {
        prev = plat::setmsghandler([this, answer](const plat::msgrequest& r) {
            boxes.push_back(r);
            return answer;
        });
    }
    ~Cmsgrec() { plat::setmsghandler(prev); }
    bool has(const std::string& text) const {
        for (const auto& b : boxes)
            if (b.text == text) return true;
        return false;
    }
    std::string last() const { return boxes.empty() ? std::string() : boxes.back().text; }
    std::vector<plat::msgrequest> boxes;

private:
    plat::msghandler prev;
};
