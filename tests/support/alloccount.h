// Counts the allocations and frees made while counting is set on the calling thread: replaces the
// program's operator new and delete, so include it in one file of a test program only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

inline thread_local bool counting = false;
inline std::atomic<long> allocs{0};

namespace allocdetail {
inline void* take(std::size_t n, std::size_t align = 0) {
    if (counting) ++allocs;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
inline void give(void* p) noexcept {
    if (p && counting) ++allocs;
    std::free(p);
}
}  // namespace allocdetail

void* operator new(std::size_t n) { return allocdetail::take(n); }
void* operator new[](std::size_t n) { return allocdetail::take(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocdetail::take(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocdetail::take(n, std::size_t(a)); }
void operator delete(void* p) noexcept { allocdetail::give(p); }
void operator delete[](void* p) noexcept { allocdetail::give(p); }
void operator delete(void* p, std::size_t) noexcept { allocdetail::give(p); }
void operator delete[](void* p, std::size_t) noexcept { allocdetail::give(p); }
void operator delete(void* p, std::align_val_t) noexcept { allocdetail::give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { allocdetail::give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { allocdetail::give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { allocdetail::give(p); }
