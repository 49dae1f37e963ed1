#include "platform/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat {

namespace {
mode_t filemode() {
    // The mode an ordinary creat(0666) would give; umask can only be read by setting it.
    static std::once_flag once;
    static mode_t mode = 0644;
    std::call_once(once, [] {
        mode_t m = ::umask(022);
        ::umask(m);
        mode = 0666 & ~m;
    });
    return mode;
}
}  // namespace

int opentemp(const std::string& target, std::string& tmp) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    if (max <= 0 || max > NAME_MAX) max = NAME_MAX;
    // "." + name + ".XXXXXX"; a cut name stops before a UTF-8 continuation byte.
    size_t room = size_t(max) - 8;
    if (name.size() > room) {
        name.resize(room);
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
        if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
    }
    std::string t = dir + "." + name + ".XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::fchmod(fd, filemode());
    tmp = buf.data();
    return fd;
}

bool committemp(const std::string& tmp, const std::string& target) {
    if (::rename(tmp.c_str(), target.c_str()) == 0) return true;
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
}

std::string ioerror(const std::string& path, int err) {
    if (err == ENOSPC || err == EDQUOT) return path + ": disk full";
    return path + ": " + std::strerror(err ? err : EIO);
}

bool samefile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace plat
