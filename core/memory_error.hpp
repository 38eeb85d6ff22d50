#pragma once
// Evaluators allocate their working storage at the start of a call; a failed allocation, or
// one larger than any vector can hold, reaches the caller as Error(memory), with the
// identifier every host reports.

#include <new>
#include <stdexcept>
#include <utility>

#include "core/error.hpp"

namespace mvnmoments {

template <class Body>
decltype(auto) reporting_memory_errors(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::memory, "not enough memory for the working storage of this moment");
    } catch (const std::length_error&) {
        throw Error(ErrorKind::memory, "the working storage of this moment exceeds any possible allocation");
    }
}

}  // namespace mvnmoments
