#include "platform/sysinfo.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace plat {
namespace {
std::mutex mtx;
std::string overridedir;
}  // namespace

std::string progdir() {
    {
        std::lock_guard<std::mutex> lk(mtx);
        if (!overridedir.empty()) return overridedir;
    }
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

void setprogdir(const std::string& dir) {
    std::lock_guard<std::mutex> lk(mtx);
    overridedir = dir;
    while (overridedir.size() > 1 && overridedir.back() == '/') overridedir.pop_back();
}

bool fileexists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool direxists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makedir(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

uint64_t filesize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int64_t calsecs() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t msclock() {
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

uint64_t totalmem() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

bool realtimethread(int prio) {
    sched_param sp{};
    sp.sched_priority = prio;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
}

bool shellopen(const std::string& path, const std::string& cwd) {
    // Without an opener the detached child could only fail unseen: the caller says so instead.
    bool found = false;
    const char* env = std::getenv("PATH");
    const std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (size_t p = 0; !found && p <= dirs.size();) {
        size_t q = dirs.find(':', p);
        if (q == std::string::npos) q = dirs.size();
        const std::string d = q > p ? dirs.substr(p, q - p) : ".";
        found = ::access((d + "/xdg-open").c_str(), X_OK) == 0;
        p = q + 1;
    }
    if (!found) {
        errno = ENOENT;
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Detach twice so the opener never becomes our zombie.
        if (fork() != 0) _exit(0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        int nul = open("/dev/null", O_RDWR);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(nul, 2);
        }
        execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string basename(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string extension(const std::string& path) {
    std::string b = basename(path);
    size_t d = b.rfind('.');
    return d == std::string::npos ? std::string() : b.substr(d);
}

bool hasext(const std::string& path, const char* ext) {
    return strcasecmp(extension(path).c_str(), ext) == 0;
}

}  // namespace plat
