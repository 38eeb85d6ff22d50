#include "core/arithmetic/dyadic.hpp"

#include <cmath>
#include <utility>

namespace mvnmoments {
namespace {

void make_odd(Dyadic& d) {
    if (sgn(d.Z) == 0) {
        d.z = 0;
        return;
    }
    const mp_bitcnt_t zeros = mpz_scan1(d.Z.get_mpz_t(), 0);
    mpz_tdiv_q_2exp(d.Z.get_mpz_t(), d.Z.get_mpz_t(), zeros);
    d.z += static_cast<std::int64_t>(zeros);
}

}  // namespace

Dyadic dyadic(double x) {
    Dyadic d;
    if (x == 0) return d;
    // x = m·2^e with m in [1/2, 1), and m·2^53 an integer; its trailing zeros go to the power.
    int e = 0;
    auto M = static_cast<long>(std::ldexp(std::frexp(x, &e), 53));
    const int zeros = __builtin_ctzl(static_cast<unsigned long>(M));
    d.Z = M >> zeros;
    d.z = e - 53 + zeros;
    return d;
}

Dyadic half_sum(double a, double b) {
    if (a == b) return dyadic(a);  // the common case of a symmetric matrix
    Dyadic x = dyadic(a), y = dyadic(b);
    if (sgn(x.Z) == 0) std::swap(x, y);
    if (sgn(y.Z) != 0) {
        if (x.z > y.z) std::swap(x, y);
        mpz_mul_2exp(y.Z.get_mpz_t(), y.Z.get_mpz_t(), static_cast<mp_bitcnt_t>(y.z - x.z));
        x.Z += y.Z;
    }
    x.z -= 1;
    make_odd(x);
    return x;
}

double log2_of(const mpz_class& x) {
    long exponent = 0;
    const double d = mpz_get_d_2exp(&exponent, x.get_mpz_t());
    return static_cast<double>(exponent) + std::log2(std::fabs(d));
}

}  // namespace mvnmoments
