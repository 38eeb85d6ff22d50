#pragma once
// The error bound of the quadratic-form evaluator (derived in
// quadform/eigen/bounds/eigen_bounds.md): the entries of each combined matrix as computed, the
// backward error of dsyev, the
// cumulants' errors pushed through the recursion of the scaled moment (a polynomial with
// nonnegative coefficients), the binary128 roundings, the weighted sum and the finish. It
// is carried beside the sums in binary64 (the entries) and the wide arithmetic of
// core/arithmetic/wide_real.hpp (every term's bound, for its exponent range, as wide as binary128's),
// never read by them: the bits of every result stay what they were.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/contract/accuracy.hpp"
#include "core/arithmetic/block_sum.hpp"
#include "core/arithmetic/quad.hpp"
#include "core/arithmetic/wide_integer.hpp"
#include "core/arithmetic/wide_real.hpp"
#include "core/arithmetic/rounding_bounds.hpp"

namespace mvnmoments {

// The bounds' arithmetic beside binary64 (core/arithmetic/wide_real.hpp): long double where its exponent
// range holds binary128's, Quad otherwise.
using Wide = WideReal;

inline constexpr Wide wide_infinity = std::numeric_limits<Wide>::infinity();
// Wide's least normal number: at least the error of one of its operations that underflows,
// and of a binary128 value that it cannot hold (a normal number, for speed).
inline constexpr Wide wide_underflow = std::numeric_limits<Wide>::min();
// u of binary128, and 2u, for gamma_k <= (k + 1)·2u while k·u stays below 2^-20.
inline constexpr Wide quad_u = Wide(0x1p-113), quad_2u = Wide(0x1p-112);

// An upper bound of the exact value of a nonnegative quantity computed in Wide with at most
// `ops` roundings of nonnegative operands (u = Wide's epsilon / 2), as up() does in binary64.
inline Wide up_wide(Wide x, double ops) {
    constexpr Wide unit = std::numeric_limits<Wide>::epsilon();  // 2u
    if (!(ops <= 0x1p30)) return wide_infinity;
    return x * (1 + (static_cast<Wide>(ops) + 4) * unit) + wide_underflow;
}

// gamma_k of binary128, rounded up.
inline Wide quad_gamma(double k) { return (static_cast<Wide>(k) + 1) * quad_2u; }

// |x| in Wide, within a relative 2^-64 (and wide_underflow) of |x| (exact where Wide holds
// binary128).
inline Wide wide_magnitude(Quad x) { return wide::fabs(wide::of_quad(x)); }

// A Wide bound as a binary64 one, rounded up.
inline double double_up(Wide x) {
    if (wide::isnan(x)) return infinite_bound;
    double d = static_cast<double>(x);
    if (static_cast<Wide>(d) < x) d = std::nextafter(d, infinite_bound);
    return d;
}

// The running bounds e[r] >= |C(r) - Cexact(r)| on the entries of the combined matrix as
// the sum builds it, C = f_1·A_1 + ... + f_p·A_p (f_i = s_i - 2v_i), and updates it in place,
// C(r) ∓ 2·A_b(r): each move adds u·|C(r)| as rounded. The entries' own roundings (at most
// 2 per move and 2p for the build) and the underflows of the products (2^-1074 each) are
// accounted for by factor() and floor(). The matrices A_i may themselves be known only within
// `uncertain` of the exact ones (p pages of n2 bounds, computed once; nullptr: exact): their
// exact value enters C linearly, so the build starts from sum_i |f_i|·uncertain_i(r) more, and
// the moves add none.
class EntryErrors {
public:
    EntryErrors(std::size_t n2, std::size_t p, const double* uncertain = nullptr)
        : e_(n2), p_(static_cast<double>(p)), uncertain_(uncertain) {}
    // The bound of the build from the matrices (p pages of n2 entries) and the factors f.
    void start(const double* a, const std::int64_t* s, const std::int64_t* v);
    // After a move has updated c.
    void move(const double* c) {
        for (std::size_t r = 0; r < e_.size(); ++r) e_[r] = e_[r] + 0x1p-53 * std::fabs(c[r]);
        moves_ += 1;
    }
    const double* data() const { return e_.data(); }
    // e as computed times factor() bounds the roundings of e's own sums; floor() is what the
    // underflows add to each entry.
    double factor() const;
    Wide floor() const;

private:
    std::vector<double> e_;
    double p_;
    const double* uncertain_;
    double moves_ = 0;
};

// What every term's bound shares: whether a bound exists (the exponents are integers, the
// matrices symmetric, their scaled copies exact) and the norm of mu; and the scratch of the
// per-term bound, sized once per block.
struct FormBoundSetup {
    bool defined = false;
    bool exact_scaling = true;  // the matrices scaled by 2^-k lost no bits
    Wide mu_norm = 0;           // >= ||mu||_2
    std::int64_t n = 0, S = 0;
    // rho: the exact matrices are T·C·T (with a covariance's mean, T·B·T, T·y and m) for a
    // symmetric T with ||T - I||_2 <= rho, the error of a covariance factor; 0: C itself.
    double congruence = 0;
};

FormBoundSetup form_bound_setup(const double* a, const double* a_read, const double* mu, const double* e,
                                std::int64_t n, std::int64_t p, std::int64_t S, int scale);

// The running sums of a block: of |w·d|, of |acc| and of |w|·(the terms' bounds).
struct FormBlockBound {
    double magnitude = 0, partials = 0;
    Wide weighted = 0;
    std::int64_t terms = 0;
    template <class W>
    void add(W w, Wide term_error, Quad term, Quad acc) {
        magnitude += std::fabs(static_cast<double>(term));
        partials += std::fabs(static_cast<double>(acc));
        weighted += (w < 0 ? -static_cast<Wide>(w) : static_cast<Wide>(w)) * term_error;
        terms += 1;
    }
    BoundedSum<Quad> sum(Quad acc) const;
};

// The accuracy of the sum of `blocks` block sums, scaled back by 2^scale_bits and rounded to
// binary64 as `result`.
Accuracy form_sum_accuracy(const AddedBlocks<Quad>& added, double result, std::int64_t scale_bits,
                           const FormBoundSetup& setup, std::size_t blocks);

// The accuracy of a direct result: one eigen step d (bound `error`) times S!, or the
// trace tr A (+ mu'A mu) of the n x n matrix a.
Accuracy form_step_accuracy(Wide error, Quad d, double result, std::int64_t scale_bits, const FormBoundSetup& setup);
// `uncertain` bounds the diagonal's own uncertainty, summed (0 for exact matrices).
Accuracy form_trace_accuracy(const double* a, const double* mu, double result, std::int64_t scale_bits,
                             const FormBoundSetup& setup, Wide uncertain = 0);

}  // namespace mvnmoments
