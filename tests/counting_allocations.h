// Counting allocation functions for a test program that checks some work
// allocates nothing: they replace glibc's malloc family and the global
// operator new and delete, and count while allocationsDuring runs its work.
// Include this in exactly one file of a program, and never in a sanitizer
// build, whose runtime owns malloc.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_allocations {

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

inline void counted() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace counting_allocations

#if defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    counting_allocations::counted();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    counting_allocations::counted();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    counting_allocations::counted();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p != nullptr) counting_allocations::counted();
    __libc_free(p);
}
}
#endif

void* operator new(std::size_t size) {
    counting_allocations::counted();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    counting_allocations::counted();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept {
    if (p != nullptr) counting_allocations::counted();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

// Allocations made while `work` runs.
template <class Work>
long allocationsDuring(Work work) {
    counting_allocations::allocations = 0;
    counting_allocations::counting = true;
    work();
    counting_allocations::counting = false;
    return counting_allocations::allocations.load();
}
