#include "quadform/eigen/bounds/eigen_step_bounds.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <type_traits>

namespace mvnmoments {
namespace {

// |x| in R, with the relative error of the conversion.
template <class R>
R magnitude_in(Quad x) {
    if constexpr (std::is_same_v<R, double>) {
        return std::fabs(static_cast<double>(x));  // the fast conversion
    } else {
        return wide_magnitude(x);
    }
}

// floor(log2 x) for a positive finite x, from the bits of its binary64 rounding where that is
// normal (rounding up to a power of two, it may be one more).
int binary_exponent(Wide x) {
    const double d = static_cast<double>(x);
    if (!(d >= 0x1p-1022 && d <= 0x1p1023)) return wide::ilogb(x);
    const int e = static_cast<int>((std::bit_cast<std::uint64_t>(d) >> 52) & 0x7ff) - 1023;
    const double power = std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);  // 2^e
    return static_cast<Wide>(power) > x ? e - 1 : e;
}

// The sum of the squares of x[0 .. count), in four partial sums that do not wait on each other.
double sum_of_squares(const double* x, std::size_t count) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t r = 0;
    for (; r + 4 <= count; r += 4) {
        s0 += x[r] * x[r];
        s1 += x[r + 1] * x[r + 1];
        s2 += x[r + 2] * x[r + 2];
        s3 += x[r + 3] * x[r + 3];
    }
    for (; r < count; ++r) s0 += x[r] * x[r];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

EigenStepBound::EigenStepBound(const FormBoundSetup& setup, const double* mu)
    : setup_(setup), mu_(mu), gamma_n_(gamma(static_cast<double>(setup.n), 0x1p-53)),
      fast_(4 * (static_cast<std::size_t>(setup.S) + 1) + 2 * static_cast<std::size_t>(setup.n)), wide_(fast_.size()),
      half_fast_(static_cast<std::size_t>(setup.S) + 1), half_wide_(half_fast_.size()) {
    // Every quantity of the bound is nonnegative and formed by sums, products and products by
    // the rounded 1/(2j), each rounded once in R: the exact value of the whole is at most
    // (1 - u)^-depth times the computed one, depth the longest chain of roundings (the last
    // sum and product included).
    const double S = static_cast<double>(setup.S);
    const double depth = S * (S + 7) / 2 + 11 * S + static_cast<double>(setup.n) + 50;
    const double own = static_cast<double>(quad_gamma(S * (S + 3)));
    closing_fast_ = {own, 1 + (depth + 4) * 2 * std::numeric_limits<double>::epsilon()};
    closing_wide_ = {own, 1 + (static_cast<Wide>(depth) + 4) * 2 * std::numeric_limits<Wide>::epsilon()};
    for (std::size_t j = 1; j < half_fast_.size(); ++j) {
        half_fast_[j] = 1 / static_cast<double>(2 * j);
        half_wide_[j] = 1 / static_cast<Wide>(2 * j);
    }
}

Wide EigenStepBound::error_with_covariance_mean(const double* g, const double* errors, double factor, Wide floor,
                                                const EigenStepWorkspace& ws) {
    const auto n = static_cast<std::size_t>(setup_.n), order = n + 1;
    block_.resize(n * n);
    block_errors_.resize(errors ? n * n : 0);
    for (std::size_t col = 0; col < n; ++col)
        for (std::size_t row = 0; row < n; ++row) {
            block_[row + col * n] = g[row + col * order];
            if (errors) block_errors_[row + col * n] = errors[row + col * order];
        }
    // ||y|| and ||y - yexact|| <= ||e_y||·factor + n·floor, |m - mexact| <= e_m·factor + floor,
    // in Wide (its range holds every square).
    const double* y = g + n * order;
    Wide size = 0, spread = 0;
    for (std::size_t r = 0; r < n; ++r) {
        size += static_cast<Wide>(y[r]) * y[r];
        if (errors) spread += static_cast<Wide>(errors[r + n * order]) * errors[r + n * order];
    }
    const double nd = static_cast<double>(n);
    CovarianceMean mean;
    mean.y_norm = up_wide(wide::sqrt(up_wide(size, 2 * nd + 2)), 1);
    mean.y_error = errors ? up_wide(wide::sqrt(up_wide(spread, 2 * nd + 2)) * factor + static_cast<Wide>(nd) * floor, 4)
                          : 0;
    mean.m_size = wide::fabs(static_cast<Wide>(g[n + n * order]));
    mean.m_error = errors ? up_wide(static_cast<Wide>(errors[n + n * order]) * factor + floor, 2) : 0;
    // ||T·yexact - yexact|| <= rho·||yexact||; m is T's as well as its own.
    if (setup_.congruence > 0)
        mean.y_error = up_wide(mean.y_error + static_cast<Wide>(setup_.congruence) * (mean.y_norm + mean.y_error), 3);
    if (!wide::isfinite(mean.y_norm) || !wide::isfinite(mean.m_size)) return wide_infinity;
    return error_of(block_.data(), errors ? block_errors_.data() : nullptr, factor, floor, ws, &mean);
}

Wide EigenStepBound::error_of(const double* c, const double* errors, double factor, Wide floor,
                              const EigenStepWorkspace& ws, const CovarianceMean* mean) {
    const auto n = static_cast<std::size_t>(setup_.n);
    const std::int64_t S = setup_.S;
    const double nd = static_cast<double>(n), n2 = nd * nd;
    if (n == 0 || S == 0) return 0;  // d_S = 0 (or d_0 = 1) exactly
    // ||C||_F of C as computed, and ||C - Cexact||_F <= ||e||_F·factor + n·floor: in binary64
    // where the sums of squares stay well inside its range (2^-1074 for each square that
    // underflows), in Wide otherwise.
    const double size = sum_of_squares(c, n * n), spread = errors ? sum_of_squares(errors, n * n) : 0;
    double largest = 0;
    for (std::size_t r = 0; r < n; ++r) largest = std::max(largest, std::fabs(ws.eigenvalues[r]));
    // Weyl: every eigenvalue of C as computed is within delta of one of Cexact. dsyev scales a
    // matrix of norm below 2^-485 or so up, and its eigenvalues back: 2^-1074 more for an
    // eigenvalue that lands among the subnormal numbers (2^-1022 in binary64, which is faster).
    // The scale 2^sigma of the largest eigenvalue keeps every quantity near 1 but the mean's:
    // binary64 where every power of 2^sigma up to S is within 2^±900, Wide otherwise
    // and where binary64 overflows.
    auto in_range = [](double x) { return x == 0 || (x >= 0x1p-900 && x <= 0x1p1000); };
    Norms<Wide> wide;
    if (in_range(size) && in_range(spread)) {
        Norms<double> fast;
        fast.largest = largest;
        fast.norm = up(std::sqrt(up(size, n2 + 2) + n2 * 0x1p-1022), 1);
        fast.entries = errors ? up(std::sqrt(up(spread, n2 + 2) + n2 * 0x1p-1022) * factor +
                                       nd * std::max(static_cast<double>(floor), 0x1p-1022),
                                   4)
                              : 0;
        if (setup_.congruence > 0) {
            // ||T·Cexact·T - Cexact||_F <= (2rho + rho^2)·||Cexact||_F.
            const double rho = setup_.congruence;
            fast.entries = up(fast.entries + (2 * rho + rho * rho) * (fast.norm + fast.entries), 6);
        }
        fast.backward = up(eigenvalue_backward_factor * nd * 0x1p-53 * fast.norm, 3) + 0x1p-1022;
        fast.delta = up(fast.backward + fast.entries, 1);
        const double top = fast.largest + fast.delta;
        const int sigma = top > 0 && std::isfinite(top) ? binary_exponent(top) : 0;
        if (static_cast<double>(std::abs(sigma)) * static_cast<double>(S) <= 900) {
            const Wide bound = scaled_error<double>(fast, sigma, ws, fast_, mean);
            if (wide::isfinite(bound)) return bound;
        }
        wide = {fast.norm, fast.entries, fast.backward, fast.delta, fast.largest};
    } else {
        Wide size_w = 0, spread_w = 0;
        for (std::size_t r = 0; r < n * n; ++r) size_w += static_cast<Wide>(c[r]) * c[r];
        if (errors)
            for (std::size_t r = 0; r < n * n; ++r) spread_w += static_cast<Wide>(errors[r]) * errors[r];
        if (!wide::isfinite(size_w)) return wide_infinity;
        wide.largest = largest;
        wide.norm = up_wide(wide::sqrt(up_wide(size_w, 2 * n2 + 2)), 1);
        wide.entries = errors ? up_wide(wide::sqrt(up_wide(spread_w, 2 * n2 + 2)) * factor + nd * floor, 4) : 0;
        if (setup_.congruence > 0) {
            const Wide rho = setup_.congruence;
            wide.entries = up_wide(wide.entries + (2 * rho + rho * rho) * (wide.norm + wide.entries), 6);
        }
        wide.backward = up_wide(eigenvalue_backward_factor * nd * Wide(0x1p-53) * wide.norm, 3) + Wide(0x1p-1074);
        wide.delta = up_wide(wide.backward + wide.entries, 1);
    }
    const Wide top = wide.largest + wide.delta;
    const Wide bound = scaled_error<Wide>(wide, top > 0 && wide::isfinite(top) ? binary_exponent(top) : 0, ws, wide_,
                                          mean);
    return wide::isnan(bound) ? wide_infinity : bound;
}

template <class R>
Wide EigenStepBound::scaled_error(const Norms<R>& norms, int sigma, const EigenStepWorkspace& ws,
                                  std::vector<R>& scratch, const CovarianceMean* mean) const {
    const std::int64_t S = setup_.S;
    const auto count = static_cast<std::size_t>(S) + 1;
    // 2^-sigma, exact (from its bits in binary64, where |sigma| <= 900).
    R scale;
    if constexpr (std::is_same_v<R, double>) {
        scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 - sigma) << 52);
    } else {
        scale = wide::ldexp(Wide(1), -sigma);
    }
    R* trace = scratch.data();  // trace[j] >= sum_r (|lambda_r| + delta)^j, scaled
    R* cplus = trace + count;   // |c_j| + Delta_j, scaled
    R* dplus = cplus + count;   // d_j at cplus, scaled
    R* change = dplus + count;  // Delta_j, scaled
    trace_powers<R>(norms.delta * scale, scale, ws, trace);
    const R power_of_scale = cumulant_errors<R>(norms, scale, ws, mean, trace, change, cplus);
    const R scaled = recursion_error<R>(change, cplus, dplus);
    // Back by 2^(S·sigma), exactly (|S·sigma| <= 900 in binary64, whose scaled bound is
    // finite, Wide's division by the last power of the scale is exact as well).
    if constexpr (std::is_same_v<R, double>) {
#if defined(MVNMOMENTS_WIDE_QUAD)
        static_cast<void>(power_of_scale);
        return wide::ldexp(static_cast<Wide>(scaled), static_cast<int>(S * sigma));
#else
        return static_cast<Wide>(scaled) / static_cast<Wide>(power_of_scale);
#endif
    } else {
        static_cast<void>(power_of_scale);
        return wide::ldexp(scaled, static_cast<int>(std::min<std::int64_t>(S * sigma, 1 << 20)));
    }
}

template <class R>
void EigenStepBound::trace_powers(R delta, R scale, const EigenStepWorkspace& ws, R* trace) const {
    const auto n = static_cast<std::size_t>(setup_.n);
    // T_j = sum_r b_r^j for b_r = |lambda_r| + delta, scaled, from its first two:
    // T_j <= B^(j-2)·T_2 with B = max_r b_r (in [1, 2] by the choice of sigma).
    R first = 0, second = 0, largest_base = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const R b = static_cast<R>(std::fabs(ws.eigenvalues[r])) * scale + delta;
        first = first + b;
        second = second + b * b;
        largest_base = std::max(largest_base, b);
    }
    trace[0] = static_cast<R>(n);
    trace[1] = first;
    R power = second;
    for (std::int64_t j = 2; j <= setup_.S; ++j) {
        trace[j] = power;
        power = power * largest_base;
    }
}

template <class R>
R EigenStepBound::cumulant_errors(const Norms<R>& norms, R scale, const EigenStepWorkspace& ws,
                                  const CovarianceMean* mean, const R* trace, R* change, R* cplus) const {
    const auto n = static_cast<std::size_t>(setup_.n);
    const std::int64_t S = setup_.S;
    const R nd = static_cast<R>(n);
    // Every allowance for an underflow is at least R's least normal number: arithmetic on
    // subnormal numbers is slow.
    const R least = std::numeric_limits<R>::min();
    const R delta = norms.delta * scale;
    // The mean iterate, scaled: ||C||_2 <= spectral (C as computed, symmetric), ||Cexact||_2
    // <= reach; the iterate's error `drift` after j products, ||Cexact^j mu|| <= length.
    const R spectral = (norms.largest + norms.backward) * scale;
    const R entries = norms.entries * scale, norm = norms.norm * scale;
    const R reach = spectral + entries;
    const R gamma_n = static_cast<R>(gamma_n_), nu = static_cast<R>(setup_.mu_norm);
    const R qu2 = static_cast<R>(quad_2u);
    R length = nu, drift = 0;
    R power_of_scale = 1;  // 2^(-j·sigma)
    // The underflows of the iterate's products, n^1.5·2^-1074 a product, and of its dot
    // product with mu, n·2^-1074.
    const R n15 = nd * static_cast<R>(std::sqrt(static_cast<double>(n)));
    // The covariance step's mean: y and m scale like G, by 2^-sigma (so that y'B^(j-2)y does as
    // c_j, by 2^(-j·sigma)); `length` >= ||B^(j-2)y|| and `drift` its iterate's error are
    // scaled by 2^(-(j-1)·sigma).
    R y_norm = 0, y_error = 0;
    if (mean) {
        y_norm = static_cast<R>(mean->y_norm) * scale;
        y_error = static_cast<R>(mean->y_error) * scale;
        length = y_norm + y_error;
        drift = y_error;
    }
    // 2^-1074 of the unscaled problem, scaled by the power 2^-(j·sigma) (in binary64 from the
    // least normal number where it would be subnormal).
    auto binary64_floor_at = [least](R power) -> R {
        if constexpr (std::is_same_v<R, double>) {
            return power >= 0x1p52 ? least * (power * 0x1p-52) : least;
        } else {
            return std::max(R(0x1p-1074) * power, least);
        }
    };
    // One more product of the iterate, u = fl(C u) (B for the covariance step): u = C·u + f with
    // ||f|| <= gamma_n·||C||_F·||u|| and the underflows.
    auto iterate_step = [&](R underflows) {
        drift = spectral * drift + entries * length + gamma_n * norm * (length + drift) + n15 * underflows;
        length = reach * length;
    };
    for (std::int64_t j = 1; j <= S; ++j) {
        const auto i = static_cast<std::size_t>(j);
        const R jr = static_cast<R>(j);
        power_of_scale = power_of_scale * scale;
        // R's least normal number of the unscaled problem, scaled (at least `least`), for the
        // conversions.
        const R floor = power_of_scale >= 1 ? least * power_of_scale : least;
        const R t = trace[i], t_before = i > 1 ? trace[i - 1] : nd;
        // c_j = t_j: |t - sum lambda^j| <= j·delta·sum (|lambda| + delta)^(j-1), and the
        // powers and their sum in binary128.
        R delta_j = jr * delta * t_before + (jr + nd + 1) * qu2 * t;
        if (mean && j == 1) {
            // c_1 = t_1 + m: m's error, and the binary128 sum.
            const R m_size = static_cast<R>(mean->m_size) * scale;
            delta_j = delta_j + static_cast<R>(mean->m_error) * scale + qu2 * (m_size + t) +
                      binary64_floor_at(power_of_scale);
        } else if (mean) {
            // q = fl(y'u), u = fl(B u) from u = y at j = 2: the iterate's error as for mu'C^j mu,
            // and q within ||y||·drift + ||y - yexact||·length of y'u and gamma_n·|y|'|u| of
            // its rounding; j·q and the sum in binary128.
            const R iterate_floor = std::max(binary64_floor_at(power_of_scale),
                                             binary64_floor_at(power_of_scale / scale));
            if (j >= 3) iterate_step(iterate_floor);
            const R q_size = y_norm * (length + drift) * (1 + gamma_n) + nd * iterate_floor;
            const R q_error = y_norm * drift + y_error * length + gamma_n * y_norm * (length + drift) +
                              nd * iterate_floor;
            delta_j = delta_j + jr * q_error + qu2 * (jr * q_size + t);
        } else if (mu_) {
            // u_j = C·u_{j-1} + f; m_j = mu'u_j in binary64 within gamma_n·|mu|'|u_j|; j·m_j and
            // the sum in binary128.
            const R binary64_floor = binary64_floor_at(power_of_scale);
            iterate_step(binary64_floor);
            const R m_size = nu * (length + drift) * (1 + gamma_n);
            const R m_error = nu * drift + gamma_n * m_size + nd * binary64_floor;
            delta_j = delta_j + jr * m_error + qu2 * (jr * m_size + t);
        }
        // |c_j| as computed: a binary128 value below R's normal range converts to less than
        // `least` (2^-j·sigma of it, scaled).
        const R x = magnitude_in<R>(ws.cumulants[i - 1]) * (1 + static_cast<R>(0x1p-52)) * power_of_scale + floor;
        change[i] = delta_j;
        cplus[i] = x + delta_j;
    }
    return power_of_scale;
}

template <class R>
R EigenStepBound::recursion_error(const R* change, const R* cplus, R* dplus) const {
    const std::int64_t S = setup_.S;
    const R* half = halves<R>();  // 1/(2j), rounded: one more rounding for each quotient
    // |P(c + eta) - P(c)| <= P(|c| + Delta) - P(|c|) <= sum_j Delta_j·dP/dc_j(|c| + Delta), and
    // dd_S/dc_j = d_{S-j}/(2j) (d_S is the coefficient of t^S in exp(sum_j c_j t^j/(2j))):
    // one recursion at c+ = |c| + Delta.
    dplus[0] = 1;
    R last = 1;  // d_{j-1}, in a register: the chain from one level to the next is a product and a sum
    for (std::int64_t j = 1; j <= S; ++j) {
        // The terms of d_0 ... d_{j-2} in two partial sums, which need not wait for d_{j-1}.
        const R* c_back = cplus + j;  // c_back[-l] = cplus[j - l]
        R a0 = 0, a1 = 0;
        std::int64_t l = 0;
        for (; l + 2 <= j - 1; l += 2) {
            a0 = a0 + c_back[-l] * dplus[l];
            a1 = a1 + c_back[-l - 1] * dplus[l + 1];
        }
        if (l < j - 1) a0 = a0 + c_back[-l] * dplus[l];
        last = (a0 + a1) * half[j] + (cplus[1] * half[j]) * last;
        dplus[j] = last;
    }
    R slope = 0;
    for (std::int64_t j = 1; j <= S; ++j) slope = slope + change[j] * dplus[S - j] * half[j];
    // The binary128 recursion's own roundings: within gamma_{S(S+3)} of P(|c|) <= P(c+).
    const Closing<R>& closing = closing_of<R>();
    return (slope + closing.own * dplus[S]) * closing.factor;
}

}  // namespace mvnmoments
