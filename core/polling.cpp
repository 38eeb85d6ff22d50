#include "core/polling.hpp"

#include <algorithm>

#include "core/error.hpp"

namespace mvnmoments {

void Watch::check_now() {
    if (!stopped() && std::this_thread::get_id() == caller_ && check_ &&
        check_(done_.load(std::memory_order_relaxed), total_)) {
        stop();
    }
    if (stopped()) throw Error(ErrorKind::interrupted, "interrupted before the sum was complete");
}

std::int64_t poll_interval(double nanoseconds_per_term) {
    const double terms = 1e6 / std::max(1.0, nanoseconds_per_term);
    return static_cast<std::int64_t>(std::clamp(terms, 1.0, 1048576.0));
}

}  // namespace mvnmoments
