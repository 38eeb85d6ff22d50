#include "core/arithmetic/exact_rounding.hpp"

#include <cmath>
#include <limits>

#include "core/contract/error.hpp"

namespace mvnmoments {

// Why the result is rounded exactly once: with x = |N|·2^K/D and e = floor(log2 x) found
// exactly by comparing integers, the last place of binary64 in x's binade is 2^u, u =
// max(e - 52, -1074) (the subnormals share the last place 2^-1074). The integer quotient
// q = floor(x / 2^u) and its remainder r come from one exact integer division; q has at most
// 53 bits and the exact rest x/2^u - q = r/D' decides the rounding: up when 2r > D', or
// when 2r = D' and q is odd. q (at most 2^53) and q·2^u are then exact in binary64, unless
// q·2^u reaches 2^1024, where the rounded value is +-Inf. No value in between is rounded, so
// there is no second rounding at the subnormal boundary (where a 53-bit quotient first
// rounded and then shifted into the subnormals would round twice).
double round_to_binary64(const mpz_class& N, std::int64_t K, const mpz_class& D, MomentPlace* place) {
    if (place) *place = MomentPlace::unknown;
    if (sgn(D) <= 0) throw Error(ErrorKind::internal, "rounding a quotient with a divisor that is not positive");
    if (sgn(N) == 0) {
        if (place) *place = MomentPlace::at_result;
        return 0.0;
    }
    const bool negative = sgn(N) < 0;
    const mpz_class A = abs(N);
    const auto bits_a = static_cast<std::int64_t>(mpz_sizeinbase(A.get_mpz_t(), 2));
    const auto bits_d = static_cast<std::int64_t>(mpz_sizeinbase(D.get_mpz_t(), 2));
    // A/D lies in [2^(g-1), 2^(g+1)) for g = bits_a - bits_d; it is at least 2^g when
    // A >= D·2^g.
    const std::int64_t g = bits_a - bits_d;
    mpz_class lhs = A, rhs = D;
    if (g >= 0) {
        mpz_mul_2exp(rhs.get_mpz_t(), rhs.get_mpz_t(), static_cast<mp_bitcnt_t>(g));
    } else {
        mpz_mul_2exp(lhs.get_mpz_t(), lhs.get_mpz_t(), static_cast<mp_bitcnt_t>(-g));
    }
    // e = floor(log2 x), in 128 bits: K may come near the int64 limits.
    const __int128 e = static_cast<__int128>(K) + g - (lhs < rhs ? 1 : 0);
    const double signed_inf = negative ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity();
    if (e >= 1024) return signed_inf;
    if (e < -1075) return negative ? -0.0 : 0.0;  // x < 2^-1075, below half the smallest subnormal
    const std::int64_t u = e - 52 > -1074 ? static_cast<std::int64_t>(e) - 52 : -1074;
    // q = floor(A·2^(K-u) / D): the power of two goes to the numerator or to the divisor.
    // Since the quotient is below 2^54, the shifted operand has at most 55 bits more than
    // the other one.
    const __int128 shift = static_cast<__int128>(K) - u;
    mpz_class numerator = A, divisor = D;
    if (shift >= 0) {
        mpz_mul_2exp(numerator.get_mpz_t(), numerator.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    } else {
        mpz_mul_2exp(divisor.get_mpz_t(), divisor.get_mpz_t(), static_cast<mp_bitcnt_t>(-shift));
    }
    mpz_class q, r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), numerator.get_mpz_t(), divisor.get_mpz_t());
    mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), 1);
    const int half = cmp(r, divisor);
    const bool odd = mpz_odd_p(q.get_mpz_t());
    if (place && sgn(r) == 0) *place = MomentPlace::at_result;  // q·2^u itself (below 2^1024)
    if (place && half == 0) {
        // A tie goes to the even q: up in magnitude from q + 1/2 where q was odd.
        *place = odd != negative ? MomentPlace::halfway_below : MomentPlace::halfway_above;
    }
    if (half > 0 || (half == 0 && odd)) ++q;
    if (mpz_sizeinbase(q.get_mpz_t(), 2) > 54) throw Error(ErrorKind::internal, "a rounded quotient beyond 54 bits");
    const double magnitude = std::ldexp(mpz_get_d(q.get_mpz_t()), static_cast<int>(u));  // exact, or Inf
    return negative ? -magnitude : magnitude;
}

// With D = 1 the binade is read off the length: x = |N|·2^K has e = K + bits(N) - 1, and q is
// |N| without its lowest m = u - K bits; bit m - 1 and the bits below it (any set: the sticky
// bit) decide the rounding, as 2r against D' above.
double round_scaled_to_binary64(mpz_srcptr N, std::int64_t K, MomentPlace* place) noexcept {
    if (place) *place = MomentPlace::unknown;
    const int sign = mpz_sgn(N);
    if (sign == 0) {
        if (place) *place = MomentPlace::at_result;
        return 0.0;
    }
    const bool negative = sign < 0;
    const auto bits = static_cast<std::int64_t>(mpz_sizeinbase(N, 2));  // of |N|
    const __int128 e = static_cast<__int128>(K) + bits - 1;
    const double infinity = std::numeric_limits<double>::infinity();
    if (e >= 1024) return negative ? -infinity : infinity;
    if (e < -1075) return negative ? -0.0 : 0.0;
    const std::int64_t u = e - 52 > -1074 ? static_cast<std::int64_t>(e) - 52 : -1074;
    const __int128 m = static_cast<__int128>(u) - K;  // the bits of |N| below the last place
    const mp_limb_t* limbs = mpz_limbs_read(N);
    const auto size = static_cast<std::int64_t>(mpz_size(N));
    static_assert(GMP_NUMB_BITS == 64 && sizeof(mp_limb_t) == 8, "64-bit limbs without nails");
    std::uint64_t q = 0;  // at most 2^53
    bool round = false, sticky = false;
    if (m <= 0) {
        // |N| has at most 53 bits here: q = |N|·2^-m exactly.
        q = static_cast<std::uint64_t>(limbs[0]) << static_cast<int>(-m);
    } else {
        // q = |N| >> m, at most 53 bits: within the limb of bit m and the next. m can be all of
        // |N|'s bits (x in [2^-1075, 2^-1074), q = 0), and then, for a length that is a multiple
        // of 64, bit m lies beyond the last limb.
        const auto low = static_cast<std::int64_t>(m);
        const std::int64_t limb = low / 64;
        const int offset = static_cast<int>(low % 64);
        if (limb < size) q = static_cast<std::uint64_t>(limbs[limb]) >> offset;
        if (offset != 0 && limb + 1 < size) q |= static_cast<std::uint64_t>(limbs[limb + 1]) << (64 - offset);
        // Bit m - 1, and any set bit below it.
        const std::int64_t r = low - 1, r_limb = r / 64;
        const int r_offset = static_cast<int>(r % 64);
        round = ((limbs[r_limb] >> r_offset) & 1) != 0;
        sticky = (static_cast<std::uint64_t>(limbs[r_limb]) & ((std::uint64_t{1} << r_offset) - 1)) != 0;
        for (std::int64_t i = 0; i < r_limb && !sticky; ++i) sticky = limbs[i] != 0;
    }
    if (place && !round && !sticky) *place = MomentPlace::at_result;
    if (place && round && !sticky)
        *place = ((q & 1) != 0) != negative ? MomentPlace::halfway_below : MomentPlace::halfway_above;
    if (round && (sticky || (q & 1) != 0)) ++q;
    const double magnitude = std::ldexp(static_cast<double>(q), static_cast<int>(u));  // exact, or Inf
    return negative ? -magnitude : magnitude;
}

}  // namespace mvnmoments
