#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/notify.h"
#include "platform/timer.h"

using namespace std::chrono_literals;

TEST(Evqueue, PostRunsOnThePumpingThreadInOrder) {
    plat::Cevqueue q;
    std::vector<int> got;
    std::thread::id ran;
    std::thread t([&] {
        for (int i = 0; i < 5; ++i) q.post([&, i] {
            got.push_back(i);
            ran = std::this_thread::get_id();
        });
    });
    t.join();
    EXPECT_TRUE(got.empty());  // nothing runs until the owner pumps
    EXPECT_TRUE(q.pump([&] { return got.size() == 5; }, 1000));
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_FALSE(q.runone(10));
}

TEST(Evqueue, SendWaitsForTheOwnerAndRunsAtOnceOnIt) {
    plat::Cevqueue q;
    int v = 0;
    q.send([&] { v = 1; });  // own thread: no queue
    EXPECT_EQ(v, 1);
    std::atomic<bool> back{false};
    std::thread t([&] {
        q.send([&] { v = 2; });
        back = true;  // only after the owner ran it
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(back);
    EXPECT_TRUE(q.pump([&] { return back.load(); }, 2000));
    t.join();
    EXPECT_EQ(v, 2);
}

TEST(Timer, FiresOnceAfterItsDelayOnAnotherThread) {
    std::atomic<int> n{0};
    std::atomic<uint32_t> at{0};
    std::thread::id th;
    uint32_t t0 = plat::mstime();
    unsigned id = plat::settimer(30, [&](unsigned) {
        th = std::this_thread::get_id();
        at = plat::mstime();
        ++n;
    });
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 200 && n == 0; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(n, 1);
    EXPECT_GE(at - t0, 29u);
    EXPECT_NE(th, std::this_thread::get_id());
    int lo, hi;
    plat::timercaps(lo, hi);
    EXPECT_GE(lo, 1);
    EXPECT_GT(hi, 60000);
    EXPECT_EQ(plat::settimer(hi + 1, [](unsigned) {}), 0u);
}

TEST(Timer, KillBeforeDueNeverFiresAndKillWaitsForARunningCallback) {
    std::atomic<int> n{0};
    unsigned id = plat::settimer(50, [&](unsigned) { ++n; });
    plat::killtimer(id);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(n, 0);

    std::atomic<bool> inside{false}, finished{false};
    id = plat::settimer(1, [&](unsigned) {
        inside = true;
        std::this_thread::sleep_for(60ms);
        finished = true;
    });
    while (!inside) std::this_thread::sleep_for(1ms);
    plat::killtimer(id);
    EXPECT_TRUE(finished);  // kill returned only after the callback ended

    // Killing itself from inside the callback must not dead-lock.
    std::atomic<bool> self{false};
    id = plat::settimer(1, [&](unsigned me) {
        plat::killtimer(me);
        self = true;
    });
    for (int i = 0; i < 200 && !self; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(self);
}

TEST(Timer, EarlierDueFiresFirst) {
    std::mutex mx;
    std::vector<int> order;
    std::atomic<int> n{0};
    plat::settimer(40, [&](unsigned) { std::lock_guard<std::mutex> l(mx); order.push_back(2); ++n; });
    plat::settimer(10, [&](unsigned) { std::lock_guard<std::mutex> l(mx); order.push_back(1); ++n; });
    for (int i = 0; i < 200 && n < 2; ++i) std::this_thread::sleep_for(5ms);
    std::lock_guard<std::mutex> l(mx);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
