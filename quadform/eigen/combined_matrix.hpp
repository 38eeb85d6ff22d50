#pragma once
// What the two walks over combined matrices share (quadform/eigen/form_product_moment.cpp over the
// A_i, quadform/eigen/form_product_moment_covariance.cpp over the G_i of order n + 1): the build of
// C_v = sum_i (s_i - 2v_i)·M_i, its update by ∓2·M_b at each move, and the moment of a scaled
// problem brought back. The operation order is part of the results.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/quad.hpp"

namespace mvnmoments {

// c = (s_1 - 2v_1)·M_1 + ... + (s_p - 2v_p)·M_p element by element, the pages of m `size`
// values apart.
inline void build_combined_matrix(double* c, const double* m, std::size_t size, std::size_t p, const std::int64_t* s,
                                  const std::int64_t* v) {
    for (std::size_t r = 0; r < size; ++r) c[r] = static_cast<double>(s[0] - 2 * v[0]) * m[r];
    for (std::size_t i = 1; i < p; ++i) {
        const auto factor = static_cast<double>(s[i] - 2 * v[i]);
        for (std::size_t r = 0; r < size; ++r) c[r] = (factor * m[r + i * size]) + c[r];
    }
}

// v_b up by one (direction > 0): s_b - 2v_b falls by 2, so C loses 2·M_b; down: C gains it.
inline void move_combined_matrix(double* c, const double* m_b, std::size_t size, std::int64_t direction) {
    if (direction > 0) {
        for (std::size_t r = 0; r < size; ++r) c[r] = c[r] - 2.0 * m_b[r];
    } else {
        for (std::size_t r = 0; r < size; ++r) c[r] = c[r] + 2.0 * m_b[r];
    }
}

// x·2^e in Quad, exact within its range, ±Inf or 0 beyond.
inline Quad scaled_by_power_of_two(Quad x, std::int64_t e) {
    while (e > 0) {
        const int step = static_cast<int>(std::min<std::int64_t>(e, 1000));
        x = x * to_quad(std::ldexp(1.0, step));
        e -= step;
    }
    return x;
}

}  // namespace mvnmoments
