#include "bank/filerd.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool preadall(int fh, void* buf, size_t n, uint64_t pos) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = ::pread(fh, p, n, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        pos += static_cast<uint64_t>(got);
    }
    return true;
}

uint64_t fdsize(int fh) {
    struct stat st;
    if (::fstat(fh, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

Cfilerd::Cfilerd(int fh) : fh(fh), fsize(fdsize(fh)) {}

bool Cfilerd::read(void* buf, size_t n) {
    if (pos > fsize || n > fsize - pos) return false;
    if (!preadall(fh, buf, n, pos)) return false;
    pos += n;
    return true;
}

bool Cfilerd::readbody(uint64_t n, std::vector<uint8_t>& out) {
    uint64_t avail = pos < fsize ? fsize - pos : 0;
    uint64_t take = n < avail ? n : avail;
    out.resize(static_cast<size_t>(take));
    if (take > 0 && !preadall(fh, out.data(), static_cast<size_t>(take), pos)) {
        out.clear();
        return false;
    }
    pos += take;
    return take == n;
}
