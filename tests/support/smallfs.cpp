/*
 * Mounts a size-limited tmpfs on a fresh temporary folder. The destructor detaches the mount and
 * removes the folder, and readonly() and fill() act on that mount.
 */
#include "support/smallfs.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

Csmallfs::Csmallfs(unsigned kbytes) {
    char tmpl[] = "/tmp/canzio-fs-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::string opts = "size=" + std::to_string(kbytes) + "k,mode=0777";
    // The mount is used only if mount() returns 0. mode=0777 lets any user write to the
    // filesystem.
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

Csmallfs::~Csmallfs() {
    if (dir.empty()) return;
    // MNT_DETACH unmounts even while files inside are still open.
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool Csmallfs::readonly() {
    return mounted && ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void Csmallfs::fill(unsigned long keep) {
    struct statvfs s;
    if (::statvfs(dir.c_str(), &s) != 0) return;
    // Counts the bytes free to an ordinary user. The ballast file takes all of them but keep.
    unsigned long avail = s.f_bavail * s.f_frsize;
    if (avail <= keep) return;
    std::ofstream out(file("ballast"), std::ios::binary);
    std::vector<char> zeros(avail - keep, 0);
    out.write(zeros.data(), std::streamsize(zeros.size()));
}
