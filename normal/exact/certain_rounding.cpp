#include "normal/exact/certain_rounding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mvnmoments {
namespace {

// Long double (64-bit significands on x86-64, and at least binary64 elsewhere): every
// int64 up to 2^63 is exact in it, which the counts below rely on for the x87 format.
using Real = long double;

constexpr Real none = -std::numeric_limits<Real>::infinity();  // log2 of 0
// The slack of every enclosure: 2^-50 of the magnitudes summed, and 2^-30 (a thousand times
// what the roundings and the logarithms' few ulps can reach; certain_rounding.md).
constexpr Real relative_slack = 0x1p-50L;
constexpr Real absolute_slack = 0x1p-30L;
constexpr Real log2_e = 1.442695040888963407359924681001892137L;

// A computed value whose exact counterpart lies within mid ± (width + relative_slack·magnitude
// + absolute_slack): `magnitude` sums the absolute values of every operand and result
// rounded on the way, `width` an interval of the mathematics (Robbins' remainder).
struct Enclosed {
    Real mid = 0, width = 0, magnitude = 0;
    Real radius() const { return width + relative_slack * magnitude + absolute_slack; }
    Real lo() const { return mid - radius(); }
    Real hi() const { return mid + radius(); }
};

Enclosed operator+(const Enclosed& a, const Enclosed& b) {
    const Real mid = a.mid + b.mid;
    return {mid, a.width + b.width, a.magnitude + b.magnitude + std::fabs(mid)};
}

// c·a for an integer c below 2^63 (exact as a Real).
Enclosed scaled(const Enclosed& a, Real c) {
    const Real mid = a.mid * c;
    return {mid, a.width * std::fabs(c), a.magnitude * std::fabs(c) + std::fabs(mid)};
}

Enclosed computed(Real x) { return {x, 0, std::fabs(x)}; }

// log2 x for x > 0: the exponent exactly, the significand's logarithm within a few ulps.
Enclosed log2_enclosed(Real x) {
    int e = 0;
    const Real m = std::frexp(x, &e);  // x = m·2^e, m in [1/2, 1)
    const Real l = std::log2(m);
    return {static_cast<Real>(e) + l, 0, std::fabs(static_cast<Real>(e)) + 2 * std::fabs(l) + 1};
}

// log2 k! for k >= 0: from k! itself up to 20! < 2^63, and Robbins' bounds beyond,
// ln k! = (k + 1/2) ln k - k + ln(2 pi)/2 + r with 0 < r < 1/(12k).
Enclosed log2_factorial(std::int64_t k) {
    if (k <= 20) {
        std::uint64_t f = 1;
        for (std::int64_t j = 2; j <= k; ++j) f *= static_cast<std::uint64_t>(j);
        return log2_enclosed(static_cast<Real>(f));
    }
    const Real K = static_cast<Real>(k);
    const Enclosed l = log2_enclosed(K);
    const Real remainder = log2_e / (12 * K);  // r/ln 2 is in (0, remainder)
    return scaled(l, K) + scaled(l, 0.5L) + Enclosed{-K * log2_e, 0, 2 * K * log2_e} +
           Enclosed{0.5L * std::log2(2 * 3.141592653589793238462643383279502884L), 0, 4} +
           Enclosed{remainder / 2, remainder / 2 + 0x1p-60L, remainder};
}

// log2 of the term of k pairs in the moment of order S of one normal with mean U and
// variance A (U, A >= 0, given by their logarithms LU and LA, taken as exact):
//     t_k = C(S, 2k)·(2k - 1)!!·A^k·U^(S - 2k) = S!/((S - 2k)!·k!·2^k)·A^k·U^(S - 2k).
// Callers ask only for terms that are not zero (a coefficient 0 leaves its factor out).
Enclosed log2_term(std::int64_t S, std::int64_t k, Real LU, Real LA) {
    Enclosed g = log2_factorial(S) + scaled(log2_factorial(S - 2 * k), -1) + scaled(log2_factorial(k), -1) +
                 computed(-static_cast<Real>(k));
    if (k > 0) g = g + scaled(computed(LA), static_cast<Real>(k));
    if (S - 2 * k > 0) g = g + scaled(computed(LU), static_cast<Real>(S - 2 * k));
    return g;
}

// What the terms t_0, ..., t_K (K = floor(S/2)) of one order give: `lo` at most log2 of one of
// them, `hi` at least log2 of their sum; both -Inf where every term is 0.
struct TermBounds {
    Real lo = none, hi = none;
};

TermBounds term_bounds(std::int64_t S, Real LU, Real LA) {
    const std::int64_t K = S / 2;
    if (LU == none && LA == none) return {};
    if (LU == none || LA == none || K == 0) {
        // One term can be nonzero: k = S/2 (for even S) without a mean, k = 0 without a variance.
        if (LU == none && S % 2 != 0) return {};
        const Enclosed g = log2_term(S, LU == none ? K : 0, LU, LA);
        return {g.lo(), g.hi()};
    }
    // The ratio t_(k+1)/t_k = (S - 2k)(S - 2k - 1)/(2(k + 1))·A/U^2 falls with k: the largest
    // term is where its logarithm l_k turns negative, found by bisection on the computed l_k,
    // within epsilon of the exact one for every k.
    const auto l = [&](std::int64_t k) {
        const auto R = [](std::int64_t x) { return static_cast<Real>(x); };
        return std::log2(R(S - 2 * k)) + std::log2(R(S - 2 * k - 1)) - 1 - std::log2(R(k + 1)) + LA - 2 * LU;
    };
    const Real epsilon = relative_slack * (260 + std::fabs(LA) + 2 * std::fabs(LU));
    std::int64_t k = 0;  // computed l_(k-1) >= 0 (or k = 0) and l_k < 0 (or k = K)
    if (!(l(0) < 0)) {
        if (l(K - 1) >= 0) {
            k = K;
        } else {
            std::int64_t low = 0, high = K - 1;  // l(low) >= 0 > l(high)
            while (high - low > 1) {
                const std::int64_t middle = low + (high - low) / 2;
                (l(middle) >= 0 ? low : high) = middle;
            }
            k = high;
        }
    }
    // No term passes t_k by more than epsilon·(epsilon·K + 1) in log2, and there are K + 1.
    const Enclosed g = log2_term(S, k, LU, LA);
    const Enclosed count = log2_enclosed(static_cast<Real>(K) + 1);
    return {g.lo(), g.hi() + epsilon * (epsilon * static_cast<Real>(K) + 1) + count.hi()};
}

// The exact symmetric part (a + b)/2 up to one rounding (relative 2^-64, which the slack of
// its logarithm covers): a/2 and b/2 are exact, and their sum is 0 only where it is exactly.
Real half_sum(double a, double b) { return 0.5L * static_cast<Real>(a) + 0.5L * static_cast<Real>(b); }

}  // namespace

std::optional<double> certain_rounding(const double* mu, const double* sigma, std::int64_t n,
                                       std::span<const std::size_t> coordinates, std::span<const std::int64_t> t,
                                       bool* vanishes) {
    if (vanishes) *vanishes = false;
    const auto N = static_cast<std::size_t>(n);
    const std::size_t r = coordinates.size();
    std::vector<Real> a(r * r), m(r, 0);  // the symmetric part and the mean of the coordinates listed
    for (std::size_t j = 0; j < r; ++j) {
        for (std::size_t k = 0; k < r; ++k) {
            const std::size_t p = coordinates[k], q = coordinates[j];
            a[k + j * r] = half_sum(sigma[p + q * N], sigma[q + p * N]);
        }
        if (mu) m[j] = mu[coordinates[j]];
    }
    const auto log2_abs = [](Real x) { return x == 0 ? Enclosed{none, 0, 0} : log2_enclosed(std::fabs(x)); };
    const auto lo = [](const Enclosed& x) { return x.mid == none ? none : x.lo(); };
    const auto hi = [](const Enclosed& x) { return x.mid == none ? none : x.hi(); };

    // The blocks of coordinates joined by nonzero covariances: the moment is the product of
    // theirs. Each block is sign-definite where flipping the signs of some coordinates
    // (sign[k] = -1) makes every covariance and mean of it nonnegative.
    std::vector<int> block(r, -1), sign(r, 1);
    std::vector<std::size_t> queue;
    Real upper = 0, lower = 0, magnitude = 0;  // log2 |M| <= upper, and >= lower where definite
    bool definite = true, negative = false;
    int blocks = 0;
    for (std::size_t first = 0; first < r; ++first) {
        if (block[first] >= 0) continue;
        // A start with a nonzero mean, if the block has one, fixes the flips' orientation.
        queue.assign(1, first);
        block[first] = blocks;
        for (std::size_t at = 0; at < queue.size(); ++at)
            for (std::size_t j = 0; j < r; ++j)
                if (block[j] < 0 && a[queue[at] + j * r] != 0) {
                    block[j] = blocks;
                    queue.push_back(j);
                }
        const auto start = std::find_if(queue.begin(), queue.end(), [&](std::size_t k) { return m[k] != 0; });
        if (start != queue.end()) std::iter_swap(queue.begin(), start);
        ++blocks;
        // Signs by a search from the start over the block's covariances; then every entry checked.
        std::vector<std::size_t> order(1, queue.front());
        std::vector<bool> seen(r, false);
        seen[queue.front()] = true;
        sign[queue.front()] = m[queue.front()] < 0 ? -1 : 1;
        for (std::size_t at = 0; at < order.size(); ++at)
            for (const std::size_t j : queue)
                if (!seen[j] && a[order[at] + j * r] != 0) {
                    seen[j] = true;
                    sign[j] = a[order[at] + j * r] < 0 ? -sign[order[at]] : sign[order[at]];
                    order.push_back(j);
                }
        bool block_definite = true;
        std::int64_t S = 0;
        for (const std::size_t k : queue) {
            S += t[k];
            if (a[k + k * r] < 0 || m[k] * sign[k] < 0) block_definite = false;
            for (const std::size_t j : queue)
                if (j != k && a[k + j * r] * sign[k] * sign[j] < 0) block_definite = false;
        }

        // Upper bound: |Sigma_kj| <= A·d_k·d_j and |mu_k| <= U·d_k with d_k = 2^e_k bound every
        // term of the block by prod d_k^t_k times a term of the one-coordinate moment of order
        // S with mean U and variance A (one coordinate: d = 1).
        Real block_upper = none;
        if (queue.size() == 1) {
            const std::size_t k = queue.front();
            block_upper = term_bounds(t[k], hi(log2_abs(m[k])), hi(log2_abs(a[k + k * r]))).hi;
        } else {
            std::vector<Real> e(r, 0);
            for (const std::size_t k : queue) {
                Real largest = 0;  // e_k about half the exponent of the variance, or of the row's largest entry
                for (const std::size_t j : queue) largest = std::max(largest, std::fabs(a[k + j * r]));
                int exponent = 0;
                std::frexp(a[k + k * r] != 0 ? std::fabs(a[k + k * r]) : largest, &exponent);
                e[k] = static_cast<Real>(exponent / 2);
            }
            Real LU = none, LA = none;
            Enclosed powers;  // log2 prod d_k^t_k
            for (const std::size_t k : queue) {
                if (m[k] != 0) LU = std::max(LU, hi(log2_abs(m[k])) - e[k]);
                for (const std::size_t j : queue)
                    if (a[k + j * r] != 0) LA = std::max(LA, hi(log2_abs(a[k + j * r])) - e[k] - e[j]);
                powers = powers + computed(e[k] * static_cast<Real>(t[k]));
            }
            const Real terms = term_bounds(S, LU, LA).hi;
            block_upper = terms == none ? none : terms + powers.hi();
        }
        if (block_upper == none) {  // every term vanishes: the exact sum is 0, rounded to +0
            if (vanishes) *vanishes = true;
            return 0.0;
        }
        upper += block_upper;
        magnitude += std::fabs(block_upper) + std::fabs(upper);

        // Lower bound of a definite block: its terms that pair each coordinate with itself
        // alone, the product of the coordinates' one-dimensional moments, each at least its
        // largest term.
        if (!block_definite) {
            definite = false;
            continue;
        }
        for (const std::size_t k : queue) {
            if (sign[k] < 0 && t[k] % 2 != 0) negative = !negative;
            const Real term = term_bounds(t[k], lo(log2_abs(m[k])), lo(log2_abs(a[k + k * r]))).lo;
            lower = term == none ? none : lower + term;
            if (lower != none) magnitude += std::fabs(term) + std::fabs(lower);
        }
    }
    const Real slack = relative_slack * magnitude + absolute_slack;
    if (!definite) return std::nullopt;
    // |M| >= 2^1025 rounds to ±Inf; |M| < 2^-1076 to a zero of M's sign (+0 also where a
    // definite positive M may be 0).
    if (lower != none && lower - slack > 1025) return negative ? -HUGE_VAL : HUGE_VAL;
    if (upper + slack < -1076 && (lower != none || !negative)) return negative ? -0.0 : 0.0;
    return std::nullopt;
}

}  // namespace mvnmoments
