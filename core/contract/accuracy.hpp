#pragma once
// What is known of the accuracy of a result, beside the result itself.

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace mvnmoments {

// Where the exact moment lies beside a correctly rounded result: at the result itself, exactly
// halfway to the neighbouring double above or below it, or elsewhere within its rounding (or
// not known).
enum class MomentPlace : signed char { unknown, at_result, halfway_above, halfway_below };

struct Accuracy {
    // A rigorous bound on |result - m|, m the exact moment of the given binary64 inputs; 0 for
    // a correctly rounded result that is m itself, NaN where no bound is derived.
    double error_bound = std::numeric_limits<double>::quiet_NaN();
    // log2(sum of |terms| / |sum of the terms|): the bits the signed sum cancels; 0 without
    // a sum, +Inf for a sum that cancels to 0.
    double cancellation_bits = 0;
    // How the result was computed: "double", "quad", "exact".
    const char* method = "";
    // Whether the result is known to be the moment rounded once to binary64: every 'exact'
    // result, and one the exact moment confirmed. Such a result loses no digit that binary64
    // can hold, even where its bound is infinite (a finite moment beyond the largest double
    // rounds to an infinity, |Inf - m| is infinite).
    bool correctly_rounded = false;
    // Of a correctly rounded result: where the moment lies beside it, where that is known.
    MomentPlace moment_place = MomentPlace::unknown;
};

// A correctly rounded result's: the bound is the distance to the nearest binary64, which is
// the result itself; NaN inputs have no moment and so no bound.
inline Accuracy exact_accuracy(double m) {
    Accuracy a;
    a.error_bound = std::isnan(m) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    a.cancellation_bits = 0;
    a.method = "exact";
    a.correctly_rounded = !std::isnan(m);
    return a;
}

// The significant decimal digits of a result that its bound makes certain: +Inf for an exact
// result, 0 where the bound reaches the result's size or is not known.
inline double certain_digits(double result, const Accuracy& accuracy) {
    if (accuracy.error_bound == 0) return std::numeric_limits<double>::infinity();
    if (!(accuracy.error_bound < std::fabs(result))) return 0;
    return std::floor(-std::log10(accuracy.error_bound / std::fabs(result)));
}

// The identifier of the warning every host gives for a result with few certain digits.
inline constexpr const char* inaccurate_identifier = "mvnmoments:inaccurate";

// Fewer digits than this are worth a warning.
inline constexpr double warned_digits = 8;

// The rounding granularity of a finite result as a bound: half the spacing of the doubles at
// it, and at least the least subnormal (the half spacing of the subnormals and of the lowest
// binade of normals, 2^-1075, is no double). No binary64 result, not even the correctly
// rounded one, is closer to the moment.
inline double rounding_granularity(double result) {
    const double size = std::fabs(result);
    // In [2^-1022, 2^-1021) the half spacing is 2^-1075 too, which is no double either.
    if (!(size >= 2 * std::numeric_limits<double>::min())) return std::numeric_limits<double>::denorm_min();
    return std::ldexp(1.0, std::ilogb(size) - 53);
}

// Whether a result is worth the warning mvnmoments:inaccurate: its bound leaves fewer than
// warned_digits certain and exceeds the result's rounding granularity (a result without a
// bound is not warned about; a subnormal or zero result within one rounding of the moment is
// as good as binary64 allows, and so is the correctly rounded one).
inline bool inaccurate(double result, const Accuracy& accuracy) {
    if (accuracy.correctly_rounded || std::isnan(accuracy.error_bound) || std::isnan(result)) return false;
    if (std::isfinite(result) && accuracy.error_bound <= rounding_granularity(result)) return false;
    return certain_digits(result, accuracy) < warned_digits;
}

// The warning's text, which ends with how the host asks for the exact moment
// ("'Precision', 'exact'", "precision='exact'").
std::string inaccurate_message(double result, const Accuracy& accuracy, std::string_view ask_exact);

}  // namespace mvnmoments
