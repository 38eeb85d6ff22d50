#pragma once
// What the two walks over combined matrices share (quadform/eigen/form_product_moment.cpp over the
// A_i, quadform/eigen/form_product_moment_covariance.cpp over the G_i of order n + 1): the build of
// C_v = sum_i (s_i - 2v_i)·M_i, its update by ∓2·M_b at each move, the loop over a block's terms
// with their error bounds, and the moment of a scaled problem brought back. The operation order
// is part of the results.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/arithmetic/block_sum.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "core/arithmetic/quad.hpp"
#include "quadform/eigen/bounds/form_bounds.hpp"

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

// A block's terms [first, last) of the walk over the matrices m (p pages of `size` values, the
// exponents s): C_v built at the walk's multi-index and moved with it, each term w·coefficient(C_v)
// added to the block's sum in binary128. The bound rides along, never read by the sum
// (quadform/eigen/bounds/eigen_bounds.md, "1. The entries of the combined matrix" and "5. The
// terms, the blocks and the finish"): the entries' errors from `uncertain` (bounds on |M_i -
// exact M_i|, nullptr: exact) and step_error(C_v, errors), the eigen step's bound on the
// coefficient just computed. Both callables are the callers' lambdas, inlined into the loop.
template <class Walk, class Tick, class Coefficient, class StepError>
BoundedSum<Quad> sum_combined_terms(Walk& walk, std::int64_t first, std::int64_t last, Tick&& tick, const double* m,
                                    const double* uncertain, std::size_t size, std::size_t p, const std::int64_t* s,
                                    Coefficient&& coefficient, StepError&& step_error) {
    const std::int64_t* v = walk.counts().data();
    std::vector<double> c(size);
    build_combined_matrix(c.data(), m, size, p, s, v);
    EntryErrors errors(size, p, uncertain);
    errors.start(m, s, v);
    FormBlockBound block;
    Quad acc = Quad(0);
    for_each_term(
        walk, first, last,
        [&](auto w) {
            const Quad d = coefficient(c.data());
            const Quad term = static_cast<Quad>(w) * d;
            acc = acc + term;
            block.add(w, step_error(c.data(), errors), term, acc);
        },
        [&](std::int64_t b, std::int64_t d, std::int64_t) {
            move_combined_matrix(c.data(), m + static_cast<std::size_t>(b) * size, size, d);
            errors.move(c.data());
        },
        tick);
    return block.sum(acc);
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
