#include <gtest/gtest.h>

#include <vector>

#include "base/evlist.h"

namespace {
std::vector<uintptr_t> order(const Cevlist& l) {
    std::vector<uintptr_t> out;
    for (Cevnode* n = l.head; n; n = n->next) out.push_back(reinterpret_cast<uintptr_t>(n->ev));
    return out;
}
const Cmidev* id(uintptr_t i) { return reinterpret_cast<const Cmidev*>(i); }
}  // namespace

TEST(Evlist, OrderedByTimeAndStable) {
    Cevlist l;
    // (id, time): equal times keep insertion order, whatever the hint.
    struct { uintptr_t id; uint32_t t; } in[] = {{1, 10}, {2, 5}, {3, 10}, {4, 7}, {5, 7}, {6, 0}, {7, 5}, {8, 20}, {9, 6}};
    for (auto e : in) l.addnode(id(e.id), e.t);
    EXPECT_EQ(order(l), (std::vector<uintptr_t>{6, 2, 7, 9, 4, 5, 1, 3, 8}));
    EXPECT_EQ(l.tail->time, 20u);
    EXPECT_EQ(l.hint->ev, id(9));
    EXPECT_EQ(l.count, 9u);
}

TEST(Evlist, HintAheadOfTimeRestartsAtHead) {
    Cevlist l;
    l.addnode(id(1), 0);
    l.addnode(id(2), 100);
    l.addnode(id(3), 50);  // hint now at 50
    l.addnode(id(4), 20);  // hint is later: search from the head
    l.addnode(id(5), 50);  // hint (20) not later: walk from it, after the first 50
    EXPECT_EQ(order(l), (std::vector<uintptr_t>{1, 4, 3, 5, 2}));
}
