#pragma once
// The exact rational moment of the binary64 inputs (Stein's identity over the sub-multi-indices
// in GMP rationals, peeling the last coordinate of each), and whether a binary64 is its
// correctly rounded value, checked through its two binary64 neighbours in rationals too.

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace mvnmoments::testing {

using Vector = std::vector<double>;

inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// E[x^c] for x ~ N(mu, (Sigma + Sigma')/2) exactly, by E[x_k X] = mu_k E[X] +
// sum_j Sigma_kj E[dX/dx_j] with k the last coordinate of c that is not zero.
class RationalMoment {
public:
    RationalMoment(const Vector& mu, const Vector& sigma, std::size_t n) : n_(n), mu_(n), sigma_(n * n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!mu.empty()) mu_[k] = mpq_class(mu[k]);
            for (std::size_t j = 0; j < n; ++j)
                sigma_[k + j * n] = (mpq_class(sigma[k + j * n]) + mpq_class(sigma[j + k * n])) / 2;
        }
    }

    mpq_class operator()(std::vector<std::int64_t> c) {
        std::size_t k = n_;
        while (k > 0 && c[k - 1] == 0) --k;
        if (k == 0) return 1;
        if (const auto hit = memo_.find(c); hit != memo_.end()) return hit->second;
        const std::vector<std::int64_t> key = c;
        --k;
        --c[k];
        mpq_class sum = mu_[k] * (*this)(c);
        for (std::size_t j = 0; j < n_; ++j) {
            if (c[j] == 0 || sgn(sigma_[k + j * n_]) == 0) continue;
            std::vector<std::int64_t> d = c;
            --d[j];
            sum += sigma_[k + j * n_] * c[j] * (*this)(d);
        }
        return memo_[key] = sum;
    }

private:
    std::size_t n_;
    std::vector<mpq_class> mu_, sigma_;
    std::map<std::vector<std::int64_t>, mpq_class> memo_;
};

inline mpq_class power_of_two(int k) {
    mpq_class x = 1;
    if (k >= 0)
        mpq_mul_2exp(x.get_mpq_t(), x.get_mpq_t(), static_cast<mp_bitcnt_t>(k));
    else
        mpq_div_2exp(x.get_mpq_t(), x.get_mpq_t(), static_cast<mp_bitcnt_t>(-k));
    return x;
}

// A finite binary64 or its overflow as a rational: the neighbour of the largest finite value
// beyond it is 2^1024, where rounding to nearest switches to Inf.
inline mpq_class value_of(double x) {
    if (std::isinf(x)) return x > 0 ? power_of_two(1024) : -power_of_two(1024);
    return mpq_class(x);
}

// r is the binary64 nearest to x, ties to the even significand, zero signed as x.
inline ::testing::AssertionResult correctly_rounded(double r, const mpq_class& x) {
    if (std::isnan(r)) return ::testing::AssertionFailure() << "NaN";
    if (std::signbit(r) != (sgn(x) < 0) && !(r == 0 && sgn(x) == 0))
        return ::testing::AssertionFailure() << r << " has the wrong sign";
    const mpq_class distance = abs(x - value_of(r));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &r, sizeof r);
    const bool even = std::isinf(r) || (bits & 1) == 0;  // 2^1024 counts as even
    for (const double toward : {-HUGE_VAL, HUGE_VAL}) {
        if (std::isinf(r) && (toward > 0) == (r > 0)) continue;
        const double neighbour = std::nextafter(r, toward);
        const mpq_class other = abs(x - value_of(neighbour));
        if (other < distance || (other == distance && !even))
            return ::testing::AssertionFailure()
                   << r << " is not the nearest: " << neighbour << " is nearer to " << x.get_d();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mvnmoments::testing
