#include "quadform/exact/certain_form_moment.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/arithmetic/dyadic.hpp"
#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {
namespace {

// The leading minors are taken only up to this order: beyond it their integers grow long.
constexpr std::size_t largest_minors_order = 64;

// log2 x for an integer x >= 0, within a few ulps; -Inf for 0.
double log2_or_none(const mpz_class& x) { return sgn(x) == 0 ? -HUGE_VAL : log2_of(x); }

// log2(2^x + 2^y).
double log2_sum(double x, double y) {
    if (x < y) std::swap(x, y);
    return y == -HUGE_VAL ? x : x + std::log2(1 + std::exp2(y - x));
}

// |x| where finite, else 0: the magnitudes of the enclosures' terms, for their slack.
double finite_magnitude(double x) { return std::isfinite(x) ? std::fabs(x) : 0; }

bool all_zero(const mpz_class* X, std::size_t count) {
    return std::all_of(X, X + count, [](const mpz_class& x) { return sgn(x) == 0; });
}

// The n-by-n symmetric integer matrix X (column-major): the largest row sum of |X|, which
// bounds its spectral radius, and its Gershgorin discs' lowest and highest points, between
// which every eigenvalue lies, all exact.
struct Discs {
    mpz_class radius, lowest, highest;
};

Discs gershgorin(const mpz_class* X, std::size_t n) {
    Discs d;
    mpz_class off, point;
    for (std::size_t a = 0; a < n; ++a) {
        off = 0;
        for (std::size_t b = 0; b < n; ++b)
            if (b != a) off += abs(X[a + b * n]);
        const mpz_class& diagonal = X[a + a * n];
        point = abs(diagonal) + off;
        if (a == 0 || point > d.radius) d.radius = point;
        point = diagonal - off;
        if (a == 0 || point < d.lowest) d.lowest = point;
        point = diagonal + off;
        if (a == 0 || point > d.highest) d.highest = point;
    }
    return d;
}

// det(sign·X) where every leading minor of sign·X is positive (Sylvester: sign·X is positive
// definite), else 0. Bareiss's fraction-free elimination, whose k-th pivot is the k-th leading
// minor and each of whose divisions is exact.
mpz_class positive_definite_determinant(const mpz_class* X, std::size_t n, int sign) {
    std::vector<mpz_class> B(X, X + n * n);
    if (sign < 0)
        for (mpz_class& b : B) b = -b;
    mpz_class previous = 1;
    for (std::size_t k = 0; k < n; ++k) {
        const mpz_class pivot = B[k + k * n];
        if (sgn(pivot) <= 0) return 0;
        for (std::size_t j = k + 1; j < n; ++j)
            for (std::size_t i = k + 1; i < n; ++i) {
                mpz_class& b = B[i + j * n];
                b *= pivot;
                mpz_submul(b.get_mpz_t(), B[i + k * n].get_mpz_t(), B[k + j * n].get_mpz_t());
                mpz_divexact(b.get_mpz_t(), b.get_mpz_t(), previous.get_mpz_t());
            }
        previous = pivot;
    }
    return previous;
}

// A definite X's sign (+1 positive, -1 negative definite; 0 where neither is shown) and a lower
// bound of log2 of its eigenvalues' least magnitude: the discs' nearest point to zero where
// they leave it out, else det(±X)/r^(n-1) from the leading minors (every other eigenvalue of
// ±X is at most the spectral radius, at most r).
struct Definiteness {
    int sign = 0;
    double log2_least = -HUGE_VAL;
};

Definiteness definiteness(const mpz_class* X, std::size_t n, const Discs& discs) {
    if (sgn(discs.lowest) > 0) return {1, log2_of(discs.lowest)};
    if (sgn(discs.highest) < 0) return {-1, log2_of(mpz_class(-discs.highest))};
    if (n > largest_minors_order) return {};
    for (const int sign : {1, -1}) {
        const mpz_class det = positive_definite_determinant(X, n, sign);
        if (sgn(det) > 0) return {sign, log2_of(det) - static_cast<double>(n - 1) * log2_of(discs.radius)};
    }
    return {};
}

// For M, a lower bound of log2 of its least eigenvalue (-Inf for none above 0) where M is shown
// positive semidefinite; nothing where it is not.
std::optional<double> covariance_least(const mpz_class* M, std::size_t n, const Discs& discs) {
    if (sgn(discs.lowest) >= 0) return log2_or_none(discs.lowest);
    if (n > largest_minors_order) return std::nullopt;
    const mpz_class det = positive_definite_determinant(M, n, 1);
    if (sgn(det) <= 0) return std::nullopt;
    return log2_of(det) - static_cast<double>(n - 1) * log2_of(discs.radius);
}

}  // namespace

std::optional<double> certain_form_moment(const IntegerForms& forms, std::span<const std::int64_t> t, __int128 K) {
    const std::size_t n = forms.n, n2 = n * n, p = t.size();
    if (n == 0 || p == 0) return std::nullopt;
    const mpz_class* M = forms.y.M.data();
    // Exact zeros: a zero matrix makes its form 0, and x = 0 (no mean, M = 0) every form.
    for (std::size_t i = 0; i < p; ++i)
        if (all_zero(forms.A.data() + i * n2, n2)) return 0.0;
    const bool mean = !forms.u.empty();
    if (!mean && all_zero(M, n2)) return 0.0;

    // log2|M| <= K + sum t_i log2 r_i + log2 E|v|^2S, and E|v|^2S by Minkowski's inequality
    // with |v| <= |u| + 2^-h sqrt(r(M))·|z|, z ~ N(0, I_n), E|z|^2S = 2^S Gamma(n/2 + S)/Gamma(n/2).
    double S = 0;
    bool even = true;
    for (const std::int64_t t_i : t) {
        S += static_cast<double>(t_i);
        even = even && t_i % 2 == 0;
    }
    const double k = static_cast<double>(K), scale = -2 * static_cast<double>(forms.h);
    double magnitude = std::fabs(k);
    std::vector<Discs> discs(p);
    double upper = k;
    for (std::size_t i = 0; i < p; ++i) {
        discs[i] = gershgorin(forms.A.data() + i * n2, n);
        const double term = static_cast<double>(t[i]) * log2_of(discs[i].radius);
        upper += term;
        magnitude += std::fabs(term);
    }
    const Discs covariance = gershgorin(M, n);
    const double lc = scale + log2_or_none(covariance.radius);
    mpz_class u2;
    for (const mpz_class& u_k : forms.u) mpz_addmul(u2.get_mpz_t(), u_k.get_mpz_t(), u_k.get_mpz_t());
    const double lu2 = log2_or_none(u2);
    // log2 of 2^S Gamma(n/2 + S) / Gamma(n/2), as (n/2 + S - 1)! over (n/2 - 1)!.
    const double half_n = static_cast<double>(n) / 2;
    const double lz = S + (log2_factorial(half_n + S - 1) - log2_factorial(half_n - 1));
    const double moment_upper = 2 * S * log2_sum(lu2 / 2, lc / 2 + lz / (2 * S));
    upper += moment_upper;
    magnitude += S * (finite_magnitude(lu2) + finite_magnitude(lc)) + std::fabs(lz) + finite_magnitude(moment_upper);
    // Every term above is within a few ulps of a few roundings: 2^-30 of their magnitudes and
    // four bits more cover them many times over.
    auto slack = [&] { return 4 + 0x1p-30 * magnitude; };
    const bool below = upper + slack() < -1075;
    if (!below && !(upper - slack() > 1024)) return std::nullopt;

    // Both bounds hold for a covariance only: M shown positive semidefinite.
    const std::optional<double> least_c = covariance_least(M, n, covariance);
    if (!least_c) return std::nullopt;
    if (below && even) return 0.0;  // the moment is then at least 0

    // Definite forms: prod (v'Ahat_i v)^t_i has one sign and at least prod l_i^t_i |v|^2S.
    int sign = 1;
    double lower = k;
    for (std::size_t i = 0; i < p; ++i) {
        const Definiteness d = definiteness(forms.A.data() + i * n2, n, discs[i]);
        if (d.sign == 0) return std::nullopt;
        if (d.sign < 0 && t[i] % 2 != 0) sign = -sign;
        const double term = static_cast<double>(t[i]) * d.log2_least;
        lower += term;
        magnitude += finite_magnitude(term);
    }
    // v = 0 is excluded above, so that the moment is not 0: it keeps its sign below 2^-1075.
    if (below) return sign < 0 ? -0.0 : 0.0;

    // E|v|^2S >= (E|v|^2)^S = (|u|^2 + 2^-2h tr M)^S (Jensen), and >= E|L'z|^2S >= (2^-2h l_M)^S E|z|^2S
    // (the mean only raises it, v's law being symmetric about u).
    mpz_class trace;
    for (std::size_t a = 0; a < n; ++a) trace += M[a + a * n];
    const double jensen = S * log2_sum(lu2, scale + log2_or_none(trace));
    const double spread = S * (scale + *least_c) + lz;
    const double moment_lower = std::max(jensen, spread);
    lower += moment_lower;
    magnitude += finite_magnitude(jensen) + finite_magnitude(spread) + S * finite_magnitude(*least_c);
    if (lower - slack() > 1024) return sign < 0 ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
}

}  // namespace mvnmoments
