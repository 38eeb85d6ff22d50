/*
 * Replaces the global operator new and delete with malloc and free, counting allocations and
 * making a chosen one fail through two atomics shared by all threads.
 */
#include "tests/failing_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::int64_t> remaining{-1};  // allocations left before the failure; -1: never fail
std::atomic<std::int64_t> counted{0};
}  // namespace

namespace mvnmoments::testing {
void fail_allocation_after(std::int64_t successful) {
    counted = 0;
    remaining = successful;
}
void stop_failing_allocations() { remaining = -1; }
std::int64_t allocations_counted() { return counted; }
}  // namespace mvnmoments::testing

void* operator new(std::size_t size) {
    ++counted;
    // With remaining at 2, two allocations pass, then the third finds 0, throws and leaves -1,
    // which disarms the countdown.
    if (remaining.load() >= 0 && remaining-- == 0) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
