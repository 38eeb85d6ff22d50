#include "core/schedule/polling.hpp"

#include <algorithm>
#include <cfenv>

#include "core/contract/error.hpp"

namespace mvnmoments {

namespace {

// The caller's check runs the host's code, which may read, raise or clear the floating-point
// flags (NumPy clears them around its operations): the sums' own flags are kept across it.
bool checked(const InterruptCheck& check, std::int64_t done, std::int64_t total) {
    std::fexcept_t flags;
    std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
    const bool stop = check(done, total);
    std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
    return stop;
}

}  // namespace

void Watch::check_now() {
    // A route that tries several methods in turn counts the terms of each: done stays at most
    // the total the check was told.
    const std::int64_t done = done_.load(std::memory_order_relaxed);
    if (!stopped() && std::this_thread::get_id() == caller_ && check_ &&
        checked(check_, total_ > 0 ? std::min(done, total_) : done, total_)) {
        stop();
    }
    if (stopped()) throw Error(ErrorKind::interrupted, "interrupted before the sum was complete");
}

std::int64_t poll_interval(double nanoseconds_per_term) {
    const double terms = 1e6 / std::max(1.0, nanoseconds_per_term);
    return static_cast<std::int64_t>(std::clamp(terms, 1.0, 1048576.0));
}

}  // namespace mvnmoments
