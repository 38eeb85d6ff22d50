#include "core/arithmetic/inexact_watch.hpp"

namespace mvnmoments {

#if defined(__x86_64__) && defined(__SSE2__)

InexactWatch::InexactWatch() noexcept : raised_before_(!flag_clear()) { reset(true); }

InexactWatch::~InexactWatch() {
    if (raised_before_) reset(false);
}

#elif defined(FE_INEXACT)

InexactWatch::InexactWatch() noexcept : raised_before_(std::fetestexcept(FE_INEXACT) != 0) {
    std::feclearexcept(FE_INEXACT);
}

InexactWatch::~InexactWatch() {
    if (raised_before_) std::feraiseexcept(FE_INEXACT);
}

bool InexactWatch::flag_clear() noexcept { return std::fetestexcept(FE_INEXACT) == 0; }

void InexactWatch::reset(bool clear) noexcept {
    if (clear) {
        std::feclearexcept(FE_INEXACT);
    } else {
        std::feraiseexcept(FE_INEXACT);
    }
}

#else

// Without an inexact flag every operation counts as inexact.
InexactWatch::InexactWatch() noexcept : raised_before_(false) {}
InexactWatch::~InexactWatch() = default;
bool InexactWatch::flag_clear() noexcept { return false; }
void InexactWatch::reset(bool) noexcept {}

#endif

}  // namespace mvnmoments
