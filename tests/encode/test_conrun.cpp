/*
 * Runs console programs through Cconrun and checks what it reports back. Crec builds a Cconrun
 * with two callbacks. The completion callback counts finishes in done. The line callback receives
 * a queued count, then drains the text with getout and stores both under the mutex. Most tests
 * start /bin/sh scripts through sh(), then wait() and compare what was recorded. The checks cover
 * line splitting, restarts, abort timing, failed execs, argument passing, and what is left behind
 * in descriptors and child processes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <mutex>
#include <sys/wait.h>

#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "platform/conrun.h"

namespace {

// The count includes "." and ".." and the descriptor opendir itself holds. Only a before/after
// comparison uses it, so those constant extras cancel out.
int openfds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Only when the process has no children at all, running or unreaped, does waitpid fail with
// ECHILD. A running child makes it return 0 instead.
bool nochildren() {
    int st;
    return waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
}

// Records every callback: the queued count it was given and the text then taken with getout.
struct Crec {
    std::mutex m;
    std::vector<size_t> counts;
    std::vector<std::string> pieces;
    // Atomic because tests poll it in sleep loops while the runner is still active.
    std::atomic<int> done{0};
    // Held by pointer so the lambdas, which capture this, can reach run->getout once the
    // constructor has assigned it.
    std::unique_ptr<Cconrun> run;

    explicit Crec(const std::string& prog = "/bin/sh") {
        run = std::make_unique<Cconrun>(
            prog, [this] { ++done; },
            [this](size_t n) {
                // getout is asked for at most 259 bytes at a time and the loop repeats until it
                // returns 0. One callback's text is therefore everything that was queued, however
                // long.
                char buf[260];
                std::string text;
                while (size_t got = run->getout(buf, 259)) text.append(buf, got);
                std::lock_guard<std::mutex> lk(m);
                counts.push_back(n);
                pieces.push_back(text);
            });
    }
    // "sh" becomes $0, so the extra strings are $1, $2 and so on. For example, sh("x", {"a"}) runs
    // /bin/sh -c x sh a.
    void sh(const std::string& script, std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"-c", script, "sh"};
        a.insert(a.end(), extra.begin(), extra.end());
        run->start(a);
    }
    // Appends a newline after each piece, so the pieces "first" and "again" give "first\nagain\n".
    std::string all() {
        std::lock_guard<std::mutex> lk(m);
        std::string s;
        for (auto& p : pieces) s += p + "\n";
        return s;
    }
};

// Neither the CR nor the LF is delivered, and the count given to the callback is the 12 visible
// characters.
TEST(Conrun, LineEndedByCrLfGivesOneCallbackWithItsCharacters) {
    Crec r;
    r.sh("printf 'abcdefghijkl\\r\\n'");
    r.run->wait();
    ASSERT_EQ(r.counts.size(), 1u);
    EXPECT_EQ(r.counts[0], 12u);
    EXPECT_EQ(r.pieces[0], "abcdefghijkl");
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.run->exitcode(), 0);
    EXPECT_TRUE(r.run->started());
    EXPECT_FALSE(r.run->running());
}

// Each 0.35 s pause is taken to span at least one poll, so each rewrite is collected alone. The
// leading \r of a rewrite is not part of its piece.
TEST(Conrun, PartialLinesArriveOncePerPollAndRewritesAreDelivered) {
    Crec r;
    // Three rewrites of one progress line, far enough apart to fall into different polls.
    r.sh("printf ' 10%%1'; sleep 0.35; printf '\\r 20%%1'; sleep 0.35; printf '\\r 30%%1'; sleep 0.35");
    r.run->wait();
    ASSERT_EQ(r.pieces.size(), 3u) << r.all();
    EXPECT_EQ(r.pieces[0], " 10%1");
    EXPECT_EQ(r.pieces[1], " 20%1");
    EXPECT_EQ(r.pieces[2], " 30%1");
}

// The unterminated "three" still gets its own callback, with count 5. The sleep keeps the child
// alive after printing it.
TEST(Conrun, SeveralLinesInOnePollGiveOneCallbackEach) {
    Crec r;
    r.sh("printf 'one\\ntwo\\nthree'; sleep 0.2");
    r.run->wait();
    EXPECT_EQ(r.pieces, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(r.counts, (std::vector<size_t>{3, 3, 5}));
}

// The second start is made while the first script sleeps, so its "second" must never appear. A
// start after completion runs normally.
TEST(Conrun, StartWhileRunningIsIgnored) {
    Crec r;
    r.sh("sleep 0.3; echo first");
    r.sh("echo second");
    EXPECT_TRUE(r.run->running());
    r.run->wait();
    EXPECT_EQ(r.all(), "first\n");
    EXPECT_EQ(r.done, 1);
    // Once it has completed it can be started again.
    r.sh("echo again");
    r.run->wait();
    EXPECT_EQ(r.all(), "first\nagain\n");
    EXPECT_EQ(r.done, 2);
}

// The background sleep is a grandchild that inherits the shell's output. Completion is still
// expected within Cconrun::pollms of the abort.
TEST(Conrun, AbortEndsTheChildWithinOnePollAndCompletesOnce) {
    Crec r;
    r.sh("echo started; sleep 30 & sleep 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(r.run->running());
    auto t0 = std::chrono::steady_clock::now();
    r.run->abort();
    EXPECT_FALSE(r.run->running());
    // Polling every 2 ms keeps the measured delay close to the real one.
    while (r.done == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(ms, Cconrun::pollms);
    r.run->wait();
    r.run->abort();  // without a child: only clears what is left
    EXPECT_EQ(r.done, 1);
    EXPECT_TRUE(r.run->aborted());
    EXPECT_GT(r.run->exitcode(), 128);  // ended by a signal
    EXPECT_EQ(r.all(), "started\n");
}

// The exec failure yields exactly one error box naming the program, a single completion, started()
// false and exit code -1.
TEST(Conrun, MissingProgramGivesTheMessageAndCompletes) {
    Cmsgrec boxes;
    Crec r("/nonexistent/DIDIvova");
    r.run->start({"-e", "a.avi", "b.mpg"});
    r.run->wait();
    EXPECT_EQ(r.done, 1);
    EXPECT_FALSE(r.run->started());
    EXPECT_EQ(r.run->exitcode(), -1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "/nonexistent/DIDIvova\nCannot execute console program");
    EXPECT_EQ(boxes.boxes[0].icon, plat::mbicon::error);
}

// printf brackets each argument, so even the empty one shows as [] and each must arrive as a
// separate unaltered argv entry.
TEST(Conrun, ArgumentsReachTheChildVerbatim) {
    // Each of these would break, or run something else, if pasted into a command line.
    std::vector<std::string> args{"a \"quoted\" name.avi", "$HOME$(id)`id`", "new\nline", "'; rm -rf x; '", ""};
    Crec r;
    r.sh("for a; do printf '[%s]' \"$a\"; done; echo", args);
    r.run->wait();
    EXPECT_EQ(r.all(), "[a \"quoted\" name.avi][$HOME$(id)`id`][new\nline]['; rm -rf x; '][]\n");
}

// The stderr line reaches the same stream and becomes lastline, taking that place from the
// \r-ended progress piece written before it.
TEST(Conrun, ErrorExitAndLastLineAreReported) {
    Crec r;
    r.sh("printf ' 50%%1\\r'; echo 'cannot open out.mpg' >&2; exit 3");
    r.run->wait();
    EXPECT_EQ(r.run->exitcode(), 3);
    EXPECT_FALSE(r.run->aborted());
    EXPECT_EQ(r.run->lastline(), "cannot open out.mpg");
}

// The last text has no newline and is written just before exit, yet must still be delivered.
TEST(Conrun, OutputWrittenJustBeforeExitIsNotLost) {
    Crec r;
    r.sh("echo early; sleep 0.15; printf 'the end'");
    r.run->wait();
    EXPECT_EQ(r.all(), "early\nthe end\n");
}

// 3000 lines of 45 bytes make 135000 bytes, more than a typical 64 KiB pipe holds. Completion
// within 10 s shows output is drained even without a line callback.
TEST(Conrun, ChildWithMuchOutputAndNoLineCallbackStillEnds) {
    std::atomic<int> done{0};
    Cconrun run("/bin/sh", [&] { ++done; });
    run.start({"-c", "i=0; while [ $i -lt 3000 ]; do echo 'a fairly long line of encoder chatter ......'; i=$((i+1)); done"});
    auto t0 = std::chrono::steady_clock::now();
    while (done == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(run.exitcode(), 0);
}

// The runner is deleted from inside its own completion callback. The test only requires that this
// finishes and sets deleted.
TEST(Conrun, CompletionMayDeleteTheRunner) {
    std::atomic<bool> deleted{false};
    Cconrun* run = nullptr;
    run = new Cconrun("/bin/true", [&] {
        delete run;
        deleted = true;
    });
    run->start({});
    auto t0 = std::chrono::steady_clock::now();
    while (!deleted && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(deleted);
}

// a, b, c and d end by normal exit, abort, failed exec and destruction while running. After all
// four, descriptors and children must be back to where they started.
TEST(Conrun, LeavesNoDescriptorOrZombieBehind) {
    Cmsgrec boxes;
    int before = openfds();
    {
        Crec a;
        a.sh("echo x");
        a.run->wait();
        Crec b;
        b.sh("sleep 20");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        b.run->abort();
        b.run->wait();
        Crec c("/nonexistent/RU3Zevor");
        c.run->start({});
        c.run->wait();
        Crec d;
        d.sh("sleep 20");  // destroyed while running
    }
    // The child sees only its three standard descriptors.
    Crec e;
    e.sh("ls /proc/self/fd | wc -l");
    e.run->wait();
    EXPECT_EQ(e.all(), "4\n");  // 0, 1, 2 and the one ls opens to list them
    EXPECT_EQ(openfds(), before);
    EXPECT_TRUE(nochildren());
}

}  // namespace
