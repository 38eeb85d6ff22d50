// The inexact flag as the binary64 sums read it: exact arithmetic leaves it clear, a rounding
// (or an underflow that loses bits) raises it, arithmetic set apart does not count, the
// caller's own flag survives a watch, and the host's check cannot clear what a sum raised.

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <thread>

#include "core/arithmetic/inexact_watch.hpp"
#include "core/schedule/polling.hpp"

namespace mvnmoments {
namespace {

// Operands the compiler cannot fold.
double opaque(double x) {
    volatile double v = x;
    return v;
}

TEST(InexactWatch, SeesRoundingsAndNothingElse) {
    struct Case {
        const char* what;
        double a, b;
        bool exact;  // a·b + a
    };
    const Case cases[] = {
        {"small integers", 3, 5, true},
        {"dyadic halves", 0.5, 0.25, true},
        {"a product beyond 53 bits", 1 + 0x1p-30, 1 + 0x1p-30, false},
        {"a sum beyond 53 bits", 0x1p60, 0x1p-60 / 0x1p60, false},
        {"a subnormal that loses its last bit", 0x1p-1074, 0.5, false},
        {"an exact subnormal", 0x1p-1073, 0.5, true},
        {"an overflow", 0x1p1000, 0x1p100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double a = opaque(c.a), b = opaque(c.b);
        InexactWatch watch;
        fence(a, b);  // operands already in registers: else the compiler may compute before the watch
        double r = a * b + a;
        EXPECT_EQ(watch.exact(r), c.exact);
    }
}

TEST(InexactWatch, ArithmeticSetApartDoesNotCount) {
    double x = opaque(3), third = 0;
    InexactWatch watch;
    double y = x * 4;
    watch.apart([&] { third = opaque(1) / x; }, y);
    EXPECT_TRUE(watch.exact(y)) << third;
    y = y / x;  // 4, exactly
    watch.apart([&] { third = opaque(2) / x; }, y);
    EXPECT_TRUE(watch.exact(y)) << third;
    y = y / x;  // 4/3: rounded, and what is set apart afterwards does not clear it
    watch.apart([&] { third = opaque(3) / x; }, y);
    EXPECT_FALSE(watch.exact(y)) << third;
}

TEST(InexactWatch, KeepsTheCallersFlag) {
    std::feclearexcept(FE_INEXACT);
    volatile double rounded = opaque(1) / opaque(3);
    (void)rounded;
    {
        double x = opaque(2);
        InexactWatch watch;
        x = x * x;
        EXPECT_TRUE(watch.exact(x));
    }
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
    std::feclearexcept(FE_INEXACT);
    {
        InexactWatch watch;
        double x = opaque(1) / opaque(3);
        EXPECT_FALSE(watch.exact(x));
    }
    // The watched stretch's own flag stays raised as well, as the arithmetic left it.
    EXPECT_NE(std::fetestexcept(FE_INEXACT), 0);
}

// A check that clears the flags, as NumPy does around its operations, leaves a sum's flags
// as they were.
TEST(InexactWatch, TheHostsCheckKeepsTheSumsFlags) {
    std::feclearexcept(FE_ALL_EXCEPT);
    int calls = 0;
    const InterruptCheck clearing = [&](std::int64_t, std::int64_t) {
        ++calls;
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile double other = opaque(1) / opaque(7);  // and raises its own
        (void)other;
        std::feclearexcept(FE_ALL_EXCEPT);
        return false;
    };
    Watch watch(clearing, 100);
    InexactWatch inexact;
    double x = opaque(1) / opaque(3);
    watch.check_now();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(inexact.exact(x));
}

}  // namespace
}  // namespace mvnmoments
