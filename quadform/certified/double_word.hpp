#pragma once
// Double-word numbers hi + lo (|lo| <= ulp(hi)/2) from binary64 operations alone: Knuth's and
// Dekker's error-free sum and product (the build contracts no multiply-add, which Dekker's
// splitting needs), and the sum, product and quotient by a binary64 of Joldes, Muller and
// Popescu ("Tight and rigorous error bounds for basic building blocks of double-word
// arithmetic", 2017: AccurateDWPlusDW, DWTimesDW1, DWDivFP2), whose relative errors are below
// 3u^2, 7u^2 and 3.5u^2 for u = 2^-53 while nothing overflows (|x| below 2^996, where the
// splitting stays finite) and nothing falls below the normal range.

namespace mvnmoments {

struct DoubleWord {
    double hi = 0, lo = 0;
};

inline DoubleWord two_sum(double a, double b) {
    const double s = a + b, t = s - a;
    return {s, (a - (s - t)) + (b - t)};
}

inline DoubleWord fast_two_sum(double a, double b) {  // |a| >= |b| or a = 0
    const double s = a + b;
    return {s, b - (s - a)};
}

inline DoubleWord two_product(double a, double b) {
    constexpr double splitter = 0x1p27 + 1;
    const double p = a * b;
    const double ca = splitter * a, cb = splitter * b;
    const double ah = ca - (ca - a), al = a - ah, bh = cb - (cb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DoubleWord operator+(DoubleWord x, DoubleWord y) {
    const DoubleWord s = two_sum(x.hi, y.hi), t = two_sum(x.lo, y.lo);
    const DoubleWord v = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(v.hi, t.lo + v.lo);
}

inline DoubleWord operator*(DoubleWord x, DoubleWord y) {
    const DoubleWord c = two_product(x.hi, y.hi);
    const double t = x.hi * y.lo + x.lo * y.hi;
    return fast_two_sum(c.hi, c.lo + t);
}

inline DoubleWord operator/(DoubleWord x, double y) {
    const double t = x.hi / y;
    const DoubleWord p = two_product(t, y);
    const double d = ((x.hi - p.hi) - p.lo) + x.lo;
    return fast_two_sum(t, d / y);
}

}  // namespace mvnmoments
