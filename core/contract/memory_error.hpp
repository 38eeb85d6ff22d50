#pragma once
// Evaluators allocate their working storage at the start of a call; a failed allocation, or
// one larger than any vector can hold, reaches the caller as Error(memory), with the
// identifier every host reports.

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/contract/error.hpp"

namespace mvnmoments {

// What a failed allocation says: std::bad_alloc, and std::length_error (a vector larger than
// any can be). Both are Error(memory), here and where a host meets them (core/contract/failure.cpp).
inline constexpr char no_memory_message[] = "not enough memory for the working storage of this moment";
inline constexpr char too_large_message[] = "the working storage of this moment exceeds any possible allocation";

template <class Body>
decltype(auto) reporting_memory_errors(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::memory, no_memory_message);
    } catch (const std::length_error&) {
        throw Error(ErrorKind::memory, too_large_message);
    }
}

// The machine's physical memory in bytes (+Inf where it cannot be read): the cap on what an
// evaluation may ask for, decided before it allocates, rather than left to the kernel.
double physical_memory_bytes() noexcept;
// "1.5 GiB".
std::string gibibytes(double bytes);
// Error(memory) saying that `what` would take `bytes` when they exceed the physical memory.
void require_storage(double bytes, std::string_view what);

}  // namespace mvnmoments
