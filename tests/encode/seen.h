// Records what a converter reports.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/conrun.h"

struct Cseen {
    std::mutex m;
    std::vector<std::pair<int, std::string>> prog;
    std::vector<Cconresult> done;
    void onprog(int p, const std::string& t) {
        std::lock_guard<std::mutex> lk(m);
        prog.emplace_back(p, t);
    }
    void ondone(const Cconresult& r) {
        std::lock_guard<std::mutex> lk(m);
        done.push_back(r);
    }
    // How many progress reports came so far (the runner's thread may still be adding).
    size_t progs() {
        std::lock_guard<std::mutex> lk(m);
        return prog.size();
    }
};
