#include "quadform/certified/form_cumulants_bounded.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/contract/memory_error.hpp"
#include "core/schedule/parallel_for.hpp"
#include "quadform/certified/covariance_weighted_norms.hpp"
#include "quadform/certified/fixed_point.hpp"
#include "quadform/certified/fixed_point_matrices.hpp"

namespace mvnmoments {
namespace {

using fixed_point::Array;
using fixed_point::Wide;

// x + y with its bound.
Bounded plus(const Bounded& x, const Bounded& y) {
    Bounded z;
    z.v = x.v + y.v;
    z.e = x.e + y.e + bounded_unit * magnitude(z.v) + bounded_tiny;
    return z;
}

// m·x for a small integer m.
Bounded times(std::int64_t m, const Bounded& x) {
    Bounded z;
    z.v = to_quad(m) * x.v;
    z.e = static_cast<double>(m) * x.e + bounded_unit * magnitude(z.v) + bounded_tiny;
    return z;
}

// The inputs in fixed point (fixed_point::FormInputs), with what the bounds need of them.
struct Inputs : fixed_point::FormInputs {
    // Bounds, rounded up: weight_j = sqrt(n)·||Ahat_j||_F >= the sum of |eigenvalues|, so
    // |tr(Ahat_j X)| <= weight_j ||X||_2.
    std::vector<double> weight;
    std::vector<std::int64_t> gamma;
    int bits = 0;  // |Ahat_j| < 2^bits for every j
    // The trace matrices C_i = M Ahat_i M (Ahat_i for M = I), rounded down to 110 bits if longer,
    // tr(B_i P_q) being tr(C_i R_q) (P_q = R_q M), and their errors and weights as for y below.
    std::vector<Array> C;
    std::vector<double> C_unit, C_weight;
    std::vector<mpz_class> trace;  // tr(Ahat_i M)
    // With M certified positive definite, the bounds in ||X||_M = ||M^(1/2) X M^(1/2)||_2
    // (quadform/certified/covariance_weighted_norms.hpp), S_j = M^(1/2) Ahat_j M^(1/2) (similar to
    // Ahat_j M): sigma_j >= ||S_j||_2 = rho(Ahat_j M), nuclear_j >= the sum of |eigenvalues| of
    // S_j, so that
    // |tr(C_j X)| = |tr(S_j M^(1/2) X M^(1/2))| <= nuclear_j ||X||_M, and with a mean
    // y_weight_j >= ||M^(1/2) Ahat_j u||_2 ||M^(-1/2) u||_2 >= |y_j'X u| / ||X||_M.
    bool weighted = false;
    std::vector<double> sigma, nuclear, y_weight;
    std::vector<Array> y;        // M Ahat_j u, rounded down to 110 bits if longer
    std::vector<double> y_unit;  // 1 where y_j was rounded (its error is below 2^exponent), else 0
    std::vector<double> y_norm;  // ||y^_j||_2
    std::vector<mpz_class> uAu;  // u'Ahat_j u
};

bool prepare(const IntegerForms& forms, std::int64_t order, Inputs& in) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    if (!fixed_point::form_inputs(forms, order, in)) return false;
    in.weight.resize(p);
    in.gamma.resize(p);
    in.C.resize(p);
    in.C_unit.resize(p);
    in.C_weight.resize(p);
    in.trace.resize(p);
    std::vector<mpz_class> AM(n2), C(n2);
    double inverse_form = -1;  // >= u'M^-1 u, negative unless M is certified positive definite
    // Up to order 2 the matrices of the recursion are the Ahat_j themselves, exact: nothing is
    // carried for the weighted norm to bound, and its certificate is not made.
    if (in.covariance && order >= 3) {
        inverse_form = inverse_form_bound(forms.y.M, forms.u, n);
        in.weighted = inverse_form >= 0;
        in.sigma.resize(p);
        in.nuclear.resize(p);
    }
    for (std::size_t j = 0; j < p; ++j) {
        const mpz_class* A = forms.A.data() + j * n2;
        for (std::size_t k = 0; k < n2; ++k)
            in.bits = std::max(in.bits, static_cast<int>(mpz_sizeinbase(A[k].get_mpz_t(), 2)));
        in.weight[j] = in.root_n * fixed_point::two_norm(in.A[j], 0, n2) * (1 + 0x1p-10);
        const double rho = in.covariance ? in.rho[j] * in.M_rho * (1 + 0x1p-10) : in.rho[j];  // >= ||Ahat_j M||_2
        in.gamma[j] = rho > 0 ? static_cast<std::int64_t>(std::ceil(std::log2(rho))) + 1 : 0;
        if (!in.covariance) {
            in.C[j] = in.A[j];
            in.C_weight[j] = in.weight[j];
            for (std::size_t a = 0; a < n; ++a) in.trace[j] += A[a + a * n];
            continue;
        }
        fixed_point::exact_product(in.A[j], forms.y.M, n, AM);
        for (std::size_t a = 0; a < n; ++a) in.trace[j] += AM[a + a * n];
        fixed_point::exact_product(in.M, AM, n, C);
        in.C_unit[j] = fixed_point::array_of(in.C[j], C, 0) != 0 ? 1.0 : 0.0;
        if (in.weighted) {
            const LetterNorms norms = letter_norms(AM, n, rho);
            in.sigma[j] = norms.sigma;
            in.nuclear[j] = norms.nuclear;
        }
        in.C_weight[j] = in.root_n * (fixed_point::two_norm(in.C[j], 0, n2) + static_cast<double>(n) * in.C_unit[j]) *
                         (1 + 0x1p-10);
    }
    if (!in.mean) return true;
    in.y.resize(p);
    in.y_unit.resize(p);
    in.y_norm.resize(p);
    in.uAu.resize(p);
    in.y_weight.assign(p, HUGE_VAL);
    const std::vector<mpz_class> Au_all = fixed_point::exact_mean_products(forms);
    std::vector<mpz_class> y(n);
    for (std::size_t j = 0; j < p; ++j) {
        const mpz_class* Au = Au_all.data() + j * n;  // Ahat_j u
        for (std::size_t a = 0; a < n; ++a)
            mpz_addmul(in.uAu[j].get_mpz_t(), forms.u[a].get_mpz_t(), Au[a].get_mpz_t());
        for (std::size_t a = 0; a < n; ++a) {
            y[a] = in.covariance ? 0 : Au[a];
            if (in.covariance)
                for (std::size_t b = 0; b < n; ++b)
                    mpz_addmul(y[a].get_mpz_t(), forms.y.M[a + b * n].get_mpz_t(), Au[b].get_mpz_t());
        }
        in.y_unit[j] = fixed_point::array_of(in.y[j], y, 0) != 0 ? 1.0 : 0.0;
        if (in.weighted) {
            mpz_class AMA;  // u'Ahat_j M Ahat_j u = (Ahat_j u)'y_j
            for (std::size_t a = 0; a < n; ++a) mpz_addmul(AMA.get_mpz_t(), Au[a].get_mpz_t(), y[a].get_mpz_t());
            in.y_weight[j] = std::sqrt(upper_double(AMA) * inverse_form) * (1 + 0x1p-40);
        }
        in.y_norm[j] = fixed_point::two_norm(in.y[j], 0, n);
    }
    return true;
}

// The left factors of every product of the recursion, for the IFMA kernel's choice.
std::vector<const Array*> left_factors(const Inputs& in) {
    std::vector<const Array*> X;
    for (const Array& A : in.A) X.push_back(&A);
    if (in.covariance) X.push_back(&in.M);
    return X;
}

// v = R^'u (column a of R^ against u; the exact R is symmetric) rounded down to 110 bits, R in
// units 2^E; `scratch` holds n Wides.
void transposed_product(const Array& R, const Array& u, std::size_t n, std::int64_t E, std::vector<Wide>& scratch,
                        Array& v) {
    int bits = 0;
    for (std::size_t a = 0; a < n; ++a) {
        scratch[a] = Wide{};
        fixed_point::add_dot(scratch[a], u, 0, R, a * n, n);
        bits = std::max(bits, fixed_point::bit_bound(scratch[a]));
    }
    fixed_point::array_of(v, scratch, E, bits);
}

// out = sum_t X_t Y_t rounded down by 2^shift (its power `exponent`), every entry; the bits of its
// largest value. `digits`: with the digits the IFMA kernel reads where out is a right factor.
int round_products(std::span<const Array* const> X, std::span<const Array* const> Y, std::size_t n, int shift,
                   std::int64_t exponent, bool digits, Array& out) {
    fixed_point::prepare_rounded_sums(out, n, exponent, digits);  // every value below 2^110: the shift's purpose
    fixed_point::ProductSink sink{.out = &out, .shift = shift, .upper = false};
    fixed_point::symmetric_sum_of_products(X, Y, n, sink);
    return sink.bits;
}

// A matrix of the recursion: its values are lo's, or with two parts (220 bits, the wide rung)
// hi·2^110 + lo with lo in [0, 2^110), each part an array of its own power (hi's 110 above lo's).
struct LevelMatrix {
    Array hi, lo;
};

constexpr int part_bits = 110;

// Values below 2^220 (in units 2^exponent) as two parts.
void split_parts(std::span<const mpz_class> values, std::int64_t exponent, LevelMatrix& out) {
    std::vector<mpz_class> high(values.size()), low(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        mpz_fdiv_q_2exp(high[k].get_mpz_t(), values[k].get_mpz_t(), part_bits);
        mpz_fdiv_r_2exp(low[k].get_mpz_t(), values[k].get_mpz_t(), part_bits);
    }
    fixed_point::array_of(out.hi, high, exponent + part_bits);  // exact: below 2^110 both
    fixed_point::array_of(out.lo, low, exponent);
}

// The wide rung's products: sum_t X_t (Y_t.hi·2^110 + Y_t.lo), exact in two calls of the
// kernels, rounded down by 2^shift into two parts of power `exponent`; the bits of the largest.
// With A = sum X Y.hi and B = sum X Y.lo (|B| < 2^234: n·terms <= 2^14), B = B_h·2^110 + B_l
// and A' = A + B_h give V = A'·2^110 + B_l, B_l in [0, 2^110), and floor(V / 2^shift) is
//     shift <= 110: hi = floor(A' / 2^shift), lo = (A' mod 2^shift)·2^(110-shift) + floor(B_l / 2^shift),
//     shift > 110:  hi = floor(A' / 2^shift), lo = floor(A' / 2^(shift-110)) mod 2^110,
// each part below 2^110 by the shift's choice: exact in 128-bit words.
int wide_products(std::span<const Array* const> X, std::span<const LevelMatrix* const> Y, std::size_t n, int shift,
                  std::int64_t exponent, bool digits, LevelMatrix& out) {
    const std::size_t n2 = n * n;
    std::vector<const Array*> high(Y.size()), low(Y.size());
    for (std::size_t t = 0; t < Y.size(); ++t) {
        high[t] = &Y[t]->hi;
        low[t] = &Y[t]->lo;
    }
    std::vector<Wide> W_high(n2), W_low(n2);
    fixed_point::ProductSink high_sink{.W = W_high.data(), .upper = false}, low_sink{.W = W_low.data(), .upper = false};
    fixed_point::symmetric_sum_of_products(X, high, n, high_sink);
    fixed_point::symmetric_sum_of_products(X, low, n, low_sink);
    using fixed_point::limb_bits;
    using fixed_point::limb_mask;
    const Int128 part_mask = (Int128{1} << part_bits) - 1;
    auto add = [](Wide& w, Int128 v) { fold(w, v >> (2 * limb_bits), (v >> limb_bits) & limb_mask, v & limb_mask); };
    auto bottom = [](const Wide& w) { return (static_cast<Int128>(w.mid) << limb_bits) | w.low; };  // w mod 2^112
    for (Array* part : {&out.hi, &out.lo}) {
        part->hi.resize(n2);
        part->lo.resize(n2);
    }
    int bits = 0;
    for (std::size_t k = 0; k < n2; ++k) {
        const Int128 B_low = bottom(W_low[k]) & part_mask;
        Wide A = W_high[k];
        add(A, fixed_point::shifted_down(W_low[k], part_bits));
        Int128 hi, lo;
        if (shift <= part_bits) {
            hi = fixed_point::shifted_down(A, shift);
            const Int128 rest = shift == 0 ? 0 : bottom(A) & ((Int128{1} << shift) - 1);
            lo = (rest << (part_bits - shift)) | (B_low >> shift);
        } else {
            // floor(A' / 2^t) mod 2^110 for t = shift - 110, from A' = top·2^112 + R.
            const int e = shift - part_bits;
            hi = fixed_point::shifted_down(A, shift);
            const Int128 R = bottom(A);
            if (e <= 1)
                lo = (R & ((Int128{1} << (e + part_bits)) - 1)) >> e;
            else if (e <= 2 * limb_bits)
                lo = ((A.top & ((Int128{1} << (e - 2)) - 1)) << (2 * limb_bits - e)) | (R >> e);
            else
                lo = (A.top >> std::min(e - 2 * limb_bits, 127)) & part_mask;
        }
        const auto store = [&](Array& part, Int128 v) {
            part.hi[k] = static_cast<std::int64_t>(v >> limb_bits);
            part.lo[k] = static_cast<std::int64_t>(v & limb_mask);
        };
        store(out.hi, hi);
        store(out.lo, lo);
        using fixed_point::Unsigned128;
        const Unsigned128 top = hi < 0 ? -static_cast<Unsigned128>(hi) : static_cast<Unsigned128>(hi);
        bits = std::max(bits, top ? part_bits + fixed_point::bit_length(top)
                                  : fixed_point::bit_length(static_cast<Unsigned128>(lo)));
    }
    out.hi.exponent = exponent + part_bits;
    out.lo.exponent = exponent;
    fixed_point::make_narrow(out.hi, digits);
    fixed_point::make_narrow(out.lo, digits);
    return bits;
}

// The cumulants' recursion from level to level (quadform/certified/certified_bounds.md): its
// matrices R^_q with their errors in the spectral and the weighted norm ("The matrices"), and the
// traces and mean's terms that the derivatives are made of ("The traces and the mean's terms").
struct CumulantRecursion {
    const IntegerForms& forms;
    const Inputs& in;
    const MultiIndexBox& box;
    const std::vector<std::size_t>& position;
    const std::size_t n, n2, p, size;
    Poller* poller;
    const bool wide;
    const int value_bits;       // every value below 2^value_bits
    std::vector<Bounded> H, z;  // z[q·p + j]: u'R_q Ahat_j u, scaled
    std::vector<LevelMatrix> R_prev, R, N;
    Array zeros;  // a zero hi part
    bool digits = false;
    mpz_class exact_dot;
    std::vector<double> eps_prev, eps, delta;  // ||R^_q - R_q||_2 <= eps_q·2^(power of the level), N alike
    std::vector<double> omega_prev, omega;     // ||R^_q - R_q||_M <= omega_q·2^(power of the level)
    std::int64_t E = 0;                        // the level's power
    int bits = 0;                              // every value of the level below 2^bits
    double norm_sum = 0;
    LevelMatrix v_parts;
    std::vector<Wide> v_wide;
    const double cut;  // ||F||_2 <= n units for a rounding that cuts
    std::vector<int> piece_bits;
    // The products of a level, each into its own matrix, on the threads where the level is long
    // enough to share, a poll after each where they are large.
    fixed_point::LevelPieces pieces;

    CumulantRecursion(const IntegerForms& forms, const Inputs& in, const MultiIndexBox& box,
                      const std::vector<std::size_t>& position, Poller* poller, int threads, bool wide)
        : forms(forms), in(in), box(box), position(position), n(forms.n), n2(forms.n * forms.n), p(forms.p),
          size(static_cast<std::size_t>(box.size)), poller(poller), wide(wide),
          value_bits(wide ? 2 * part_bits : part_bits), H(p * size), z(in.mean ? p * size : 0), v_wide(n),
          cut(static_cast<double>(n)), pieces(n, threads, poller, 0) {
        if (wide) fixed_point::array_of(zeros, std::vector<mpz_class>(n2), part_bits);
        digits = fixed_point::ifma_may_take(left_factors(in), n);
        for (const double norm : in.norm) norm_sum += norm;
        norm_sum *= 1 + 0x1p-10;
    }

    std::size_t below(std::int64_t q, std::size_t j) const {
        return position[static_cast<std::size_t>(q - box.stride[j])];
    }

    // The power of the scaled coefficients of order |q| = k with the last letter i:
    // 2^(k - gamma·(q + e_i)); for the mean's terms 2^(2h) beside it.
    std::int64_t power(std::int64_t q, std::size_t i, std::int64_t k) const {
        std::int64_t e = k - in.gamma[i];
        for (std::size_t j = 0; j < p; ++j) e -= in.gamma[j] * box.digit(q, j);
        return e;
    }

    // Sums of |values| and, in the wide rung, dot products of the parts, in units of lo.
    double mass(const LevelMatrix& X, std::size_t length) const {
        const double low = fixed_point::abs_sum(X.lo, 0, length);
        return wide ? std::ldexp(fixed_point::abs_sum(X.hi, 0, length), part_bits) * (1 + 0x1p-50) + low : low;
    }
    static void wide_dot(const Array& x, const LevelMatrix& Y, std::size_t offset, std::size_t length, mpz_class& out) {
        Wide low;
        fixed_point::add_dot(low, x, 0, Y.lo, offset, length);
        out = fixed_point::to_mpz(low);
        Wide high;
        fixed_point::add_dot(high, x, 0, Y.hi, offset, length);
        mpz_class h = fixed_point::to_mpz(high);
        mpz_mul_2exp(h.get_mpz_t(), h.get_mpz_t(), part_bits);
        out += h;
    }

    // Order 0: tr(C_i R_0) = tr(Ahat_i M) and u'Ahat_i u, exact.
    void order_zero() {
        for (std::size_t i = 0; i < p; ++i) {
            H[i * size] = bounded_of(in.trace[i], power(0, i, 0));
            if (in.mean) z[i] = bounded_of(in.uAu[i], 2 * forms.h + power(0, i, 0));
        }
    }

    // The level below becomes the previous one. The arrays are kept from level to level (only
    // the first `count` are this level's), so that their storage is reused.
    void begin_level(std::size_t count) {
        R_prev.swap(R);
        eps_prev.swap(eps);
        omega_prev.swap(omega);
        if (R.size() < count) R.resize(count);
        eps.assign(count, 0);
        omega.assign(count, 0);
    }

    // "The matrices": level 1 holds R^_(e_j) = Ahat_j exactly.
    void first_level(const std::vector<std::int64_t>& level) {
        for (std::size_t l = 0; l < level.size(); ++l)
            for (std::size_t j = 0; j < p; ++j)
                if (box.digit(level[l], j) == 1) {
                    R[l].lo = in.A[j];
                    if (wide) R[l].hi = zeros;
                }
        E = 0;
        bits = in.bits;
    }

    // "The matrices", with M != I: N_q' = M R_q' for the `count` matrices of the level below,
    // every entry, rounded down by one shift (|M R| < 2^bits ||M||_inf); ||N^ - M R||_2 <=
    // ||M||_2 eps + n units (delta). The power of N.
    std::int64_t covariance_products(std::size_t count, std::int64_t E_prev) {
        const int shift = std::max(0, bits + fixed_point::growth_bits(in.M_norm) - value_bits);
        if (N.size() < count) N.resize(count);
        delta.resize(count);
        piece_bits.assign(count, 0);
        pieces.run(count, 1, [&](std::size_t l) {
            const Array* X = &in.M;
            if (wide) {
                const LevelMatrix* Y = &R_prev[l];
                piece_bits[l] = wide_products(std::span(&X, 1), std::span(&Y, 1), n, shift, E_prev + shift, digits,
                                              N[l]);
                return;
            }
            const Array* Y = &R_prev[l].lo;
            piece_bits[l] = round_products(std::span(&X, 1), std::span(&Y, 1), n, shift, E_prev + shift, digits,
                                           N[l].lo);
        });
        for (std::size_t l = 0; l < count; ++l)
            delta[l] = scaled_bound(in.M_rho * eps_prev[l], -shift) + (shift > 0 ? cut : 0) + bounded_tiny;
        bits = *std::max_element(piece_bits.begin(), piece_bits.end());
        return E_prev + shift;
    }

    // "The matrices" (★): R_q = sum_j Ahat_j N_(q-e_j) (N = R for M = I), every entry summed
    // exactly and rounded down once, by a shift for the whole level: |sum| < 2^bits sum_j
    // ||Ahat_j||_inf, and the shift leaves every value below 2^110. The exact R_q is symmetric,
    // the computed one is not: mirroring the upper triangle would turn the error sum_j Ahat_j M
    // (R^_j - R_j) into its mirrored upper triangle, whose norms, the weighted one most of all,
    // the bounds below do not cover. The shift.
    int level_products(const std::vector<std::int64_t>& level, std::int64_t E_N) {
        const std::vector<LevelMatrix>& factors = in.covariance ? N : R_prev;
        const int shift = std::max(0, bits + fixed_point::growth_bits(norm_sum) - value_bits);
        piece_bits.assign(level.size(), 0);
        pieces.run(level.size(), static_cast<double>(p), [&](std::size_t l) {
            std::vector<const Array*> X, Y;
            std::vector<const LevelMatrix*> Y_wide;
            for (std::size_t j = 0; j < p; ++j) {
                if (box.digit(level[l], j) == 0) continue;
                X.push_back(&in.A[j]);
                const LevelMatrix& factor = factors[below(level[l], j)];
                Y.push_back(&factor.lo);
                Y_wide.push_back(&factor);
            }
            piece_bits[l] = wide ? wide_products(X, Y_wide, n, shift, E_N + shift, digits, R[l])
                                 : round_products(X, Y, n, shift, E_N + shift, digits, R[l].lo);
        });
        bits = *std::max_element(piece_bits.begin(), piece_bits.end());
        E = E_N + shift;
        return shift;
    }

    // "The matrices", spectral norm: ||sum_j Ahat_j (N^_(q-e_j) - N_(q-e_j))||_2 <= sum_j rho_j
    // delta·2^E_N, and the rounding down, every entry in [0, 2^E), adds at most n·2^E; nothing
    // where the shift is 0, the sums being integers then.
    void spectral_errors(const std::vector<std::int64_t>& level, std::int64_t E_N, int shift) {
        const std::vector<double>& factor_error = in.covariance ? delta : eps_prev;
        for (std::size_t l = 0; l < level.size(); ++l) {
            double e = 0;
            for (std::size_t j = 0; j < p; ++j)
                if (box.digit(level[l], j) > 0) e += in.rho[j] * factor_error[below(level[l], j)];
            eps[l] = scaled_bound(e, E_N - E) + (shift > 0 ? cut : 0) + bounded_tiny;
        }
    }

    // "The matrices", weighted norm: with G_j = N^_j - M R^_j (entries in [0, 2^E_N)) and F the
    // rounding of R, R^ - R = sum_j Ahat_j M (R^_j - R_j) + sum_j Ahat_j G_j + F, and
    // ||M^(1/2) Y M^(1/2)||_2 <= ||M||_2 ||Y||_2 for the roundings' terms.
    void weighted_errors(const std::vector<std::int64_t>& level, std::int64_t E_prev, std::int64_t E_N) {
        for (std::size_t l = 0; l < level.size(); ++l) {
            double carried = 0, rounded = 0;
            for (std::size_t j = 0; j < p; ++j)
                if (box.digit(level[l], j) > 0) {
                    carried += in.sigma[j] * omega_prev[below(level[l], j)];
                    rounded += in.rho[j] * in.M_rho * (E_N > E_prev ? cut : 0);
                }
            omega[l] = scaled_bound(carried, E_prev - E) + scaled_bound(rounded, E_N - E) +
                       in.M_rho * (E > E_N ? cut : 0) + bounded_tiny;
        }
    }

    // "The traces and the mean's terms", the traces: T = tr(C^_i R^_q), exact, with
    // |tr(C^ R^) - tr(C R)| <= |tr((C^ - C) R^)| + weight(C) ||R^ - R||_2 (or the weighted norm's).
    void trace_terms(std::size_t l, std::int64_t q, std::int64_t order) {
        double R_mass = -1;  // sum |R^| in units, once for the rounded C_i
        for (std::size_t i = 0; i < p; ++i) {
            if (box.digit(q, i) == box.s[i]) continue;
            if (in.C_unit[i] > 0 && R_mass < 0) R_mass = mass(R[l], n2);
            const std::int64_t e = E + in.C[i].exponent + power(q, i, order);
            Bounded& T = H[i * size + static_cast<std::size_t>(q)];
            if (wide) {
                wide_dot(in.C[i], R[l], 0, n2, exact_dot);
                T = bounded_of(exact_dot, e);
            } else {
                Wide w;
                fixed_point::add_dot(w, in.C[i], 0, R[l].lo, 0, n2);
                T = bounded_of(w, e);
            }
            double carried = in.C_weight[i] * eps[l];
            if (in.weighted) carried = std::min(carried, scaled_bound(in.nuclear[i] * omega[l], -in.C[i].exponent));
            const double units = (in.C_unit[i] > 0 ? R_mass : 0) + carried;
            T.e += scaled_bound(units, e) + bounded_tiny;
        }
    }

    // "The traces and the mean's terms", the mean's: v = R^_q'u (column a of R^ against u)
    // rounded down, then z_j = y_j'v; R_q' = R_q.
    void mean_terms(std::size_t l, std::int64_t q, std::int64_t order) {
        if (wide) {
            // Exact, then rounded down to 220 bits in two parts.
            std::vector<mpz_class> values(n);
            std::size_t most = 0;
            for (std::size_t a = 0; a < n; ++a) {
                wide_dot(in.u, R[l], a * n, n, values[a]);
                if (sgn(values[a]) != 0) most = std::max(most, mpz_sizeinbase(values[a].get_mpz_t(), 2));
            }
            const std::size_t cut_bits = most > 2 * part_bits ? most - 2 * part_bits : 0;
            for (mpz_class& x : values) mpz_fdiv_q_2exp(x.get_mpz_t(), x.get_mpz_t(), cut_bits);
            split_parts(values, E + static_cast<std::int64_t>(cut_bits), v_parts);
        } else {
            transposed_product(R[l].lo, in.u, n, E, v_wide, v_parts.lo);
        }
        const Array& v = v_parts.lo;  // its power is the unit of v
        // ||v^ - v||_2 <= ||u||_2 eps·2^E + sqrt(n)·2^(power of v), in units of the latter:
        // the rounding of v, and what R^'s error carries.
        const double ev = scaled_bound(in.u_norm * eps[l], E - v.exponent) + bounded_tiny;
        const double v_mass = mass(v_parts, n);
        for (std::size_t j = 0; j < p; ++j) {
            if (box.digit(q, j) == box.s[j]) continue;
            const std::int64_t e = in.y[j].exponent + v.exponent + 2 * forms.h + power(q, j, order);
            Bounded& Z = z[static_cast<std::size_t>(q) * p + j];
            if (wide) {
                wide_dot(in.y[j], v_parts, 0, n, exact_dot);
                Z = bounded_of(exact_dot, e);
            } else {
                Wide w;
                fixed_point::add_dot(w, in.y[j], 0, v, 0, n);
                Z = bounded_of(w, e);
            }
            // |y^'v^ - y'v| <= |(y^ - y)'v^| + |y'(v^ - R^u)| + |y'(R^ - R)u|, in units
            // 2^(exponents); the last also <= y_weight ||R^ - R||_M.
            const double y_size = in.y_norm[j] + in.root_n * in.y_unit[j];
            double carried = y_size * ev;
            if (in.weighted)
                carried = std::min(carried, scaled_bound(in.y_weight[j] * omega[l], E - v.exponent - in.y[j].exponent));
            const double units = in.y_unit[j] * v_mass + y_size * in.root_n + carried;
            Z.e += scaled_bound(units, e) + bounded_tiny;
        }
    }

    // The mean's part of the derivatives, (q_i + 1) 2^(2h) nu_(q+e_i), from the z of this level.
    void add_mean_part(const std::vector<std::int64_t>& level) {
        for (const std::int64_t q : level) {
            if (in.mean)
                for (std::size_t i = 0; i < p; ++i) {
                    const std::int64_t q_i = box.digit(q, i);
                    if (q_i == box.s[i]) continue;
                    const std::int64_t r = q + box.stride[i];
                    Bounded nu;
                    for (std::size_t j = 0; j < p; ++j)
                        if (box.digit(r, j) > 0) nu = plus(nu, z[static_cast<std::size_t>(r - box.stride[j]) * p + j]);
                    Bounded& h = H[i * size + static_cast<std::size_t>(q)];
                    h = plus(h, times(q_i + 1, nu));
                }
            if (poller) poller->tick();
        }
    }
};

// D'_i[q] = 2^(-gamma·(q + e_i)) [t^q] dK/dt_i for the forms y'Ahat_i y of y ~ N(2^h u, M):
//     [t^q] dK/dt_i = 2^|q| (tr(C_i R_q) + (q_i + 1) 2^(2h) nu_(q+e_i)),
//     nu_r = sum_(j: r_j > 0) u'R_(r-e_j) M Ahat_j u,   R_0 = M^-1 (tr(C_i R_0) = tr(Ahat_i M))
// (integer/form_cumulants.hpp with P_q = R_q M, R_q = sum_j Ahat_j M R_(q-e_j), symmetric),
// at H[i·size + q] for q_i < s_i.
std::vector<Bounded> scaled_derivatives(const IntegerForms& forms, const Inputs& in, const MultiIndexBox& box,
                                        Poller* poller, int threads, bool wide) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    const auto size = static_cast<std::size_t>(box.size);
    const MultiIndexLevels by_order = levels_below_top(box);
    const auto& levels = by_order.level;
    std::size_t widest = 1;
    for (const auto& level : levels) widest = std::max(widest, level.size());
    require_storage(static_cast<double>(widest) * static_cast<double>(n2) * 160 +
                        static_cast<double>(size) * static_cast<double>(p) * (in.mean ? 64 : 32),
                    "the certified exact moment's tables");
    CumulantRecursion recursion(forms, in, box, by_order.position, poller, threads, wide);
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::vector<std::int64_t>& level = levels[k];
        const auto order = static_cast<std::int64_t>(k);
        if (k == 0) {
            recursion.order_zero();
        } else {
            recursion.begin_level(level.size());
            const std::int64_t E_prev = recursion.E;
            if (k == 1) {
                recursion.first_level(level);
            } else {
                const std::int64_t E_N = in.covariance ? recursion.covariance_products(levels[k - 1].size(), E_prev)
                                                       : E_prev;
                const int shift = recursion.level_products(level, E_N);
                recursion.spectral_errors(level, E_N, shift);
                if (in.weighted) recursion.weighted_errors(level, E_prev, E_N);
            }
            for (std::size_t l = 0; l < level.size(); ++l) {
                recursion.trace_terms(l, level[l], order);
                if (in.mean) recursion.mean_terms(l, level[l], order);
            }
        }
        recursion.add_mean_part(level);
    }
    return std::move(recursion.H);
}

// One form with the identity covariance: R_q = Ahat^q, so that tr(Ahat R_q) = tr(Ahat^(q+1)) =
// <R_i, R_j> and u'R_q Ahat u = u'Ahat^(q+1) u = (R_i u)'(R_j u) for any i + j = q + 1 (the
// exact R_i symmetric): the powers up to ceil(s/2) serve every order up to s, half the products
// of the recursion. With E_k = R^_k - R_k, ||E_k||_2 <= eps_k and ||E_k||_F <= sqrt(n) eps_k
// (units of level k),
//     |<R^_i, R^_j> - <R_i, R_j>| <= ||E_i||_F ||R^_j||_F + ||R_i||_F ||E_j||_F,
// and with v_k = R_k u, ||v^_k - v_k||_2 <= ||u||_2 eps_k + sqrt(n) (its rounding, units of v_k),
//     |v^_i'v^_j - v_i'v_j| <= ||v^_i - v_i|| ||v^_j|| + ||v_i|| ||v^_j - v_j||.
std::vector<Bounded> one_form_derivatives(const IntegerForms& forms, const Inputs& in, std::int64_t s, Poller* poller) {
    const std::size_t n = forms.n, n2 = n * n;
    const auto size = static_cast<std::size_t>(s + 1);
    const auto half = static_cast<std::size_t>((s + 1) / 2);
    require_storage(
        static_cast<double>(half + 1) * static_cast<double>(n2) * 160 + static_cast<double>(size) * (in.mean ? 64 : 32),
        "the certified exact moment's tables");
    const double root_n = in.root_n;
    // The power of the scaled coefficient of order q: 2^(q - gamma·(q + 1)).
    auto power = [&](std::int64_t q) { return q - in.gamma[0] * (q + 1); };
    std::vector<Array> R(half + 1);
    std::vector<double> eps(half + 1, 0), frobenius(half + 1, 0);
    std::vector<std::int64_t> E(half + 1, 0);
    const double norm = in.norm[0] * (1 + 0x1p-10);
    const Array* left = &in.A[0];
    const bool digits = fixed_point::ifma_may_take(std::span(&left, 1), n);
    int bits = in.bits;
    if (half >= 1) R[1] = in.A[0];
    for (std::size_t k = 2; k <= half; ++k) {
        // R_k = Ahat R_(k-1), rounded down by one shift as in the recursion of several forms.
        const int shift = std::max(0, bits + fixed_point::growth_bits(norm) - 110);
        const Array* Y = &R[k - 1];
        bits = round_products(std::span(&left, 1), std::span(&Y, 1), n, shift, E[k - 1] + shift, digits, R[k]);
        E[k] = E[k - 1] + shift;
        eps[k] = scaled_bound(in.rho[0] * eps[k - 1], -shift) + (shift > 0 ? static_cast<double>(n) : 0) + bounded_tiny;
        if (poller && n >= 64) poller->check_now();
    }
    for (std::size_t k = 1; k <= half; ++k) frobenius[k] = fixed_point::two_norm(R[k], 0, n2);
    std::vector<Bounded> H(size), z(in.mean ? size : 0);
    H[0] = bounded_of(in.trace[0], power(0));
    if (in.mean) z[0] = bounded_of(in.uAu[0], 2 * forms.h + power(0));
    // v_k = R^_k u, rounded down, with its error bound (units of v_k) and norm.
    std::vector<Array> v(in.mean ? half + 1 : 0);
    std::vector<double> v_error(v.size(), 0), v_norm(v.size(), 0);
    std::vector<Wide> v_wide(n);
    for (std::size_t k = 1; k < v.size(); ++k) {
        transposed_product(R[k], in.u, n, E[k], v_wide, v[k]);
        v_error[k] = scaled_bound(in.u_norm * eps[k], E[k] - v[k].exponent) + root_n + bounded_tiny;
        v_norm[k] = fixed_point::two_norm(v[k], 0, n);
    }
    for (std::int64_t q = 1; q < s; ++q) {
        const auto i = static_cast<std::size_t>((q + 2) / 2),
                   j = static_cast<std::size_t>((q + 1) / 2);  // i + j = q + 1
        Wide w;
        fixed_point::add_dot(w, R[i], 0, R[j], 0, n2);
        const std::int64_t e = E[i] + E[j] + power(q);
        H[static_cast<std::size_t>(q)] = bounded_of(w, e);
        const double units = root_n * eps[i] * frobenius[j] + (frobenius[i] + root_n * eps[i]) * root_n * eps[j];
        H[static_cast<std::size_t>(q)].e += scaled_bound(units, e) + bounded_tiny;
        if (!in.mean) continue;
        Wide x;
        fixed_point::add_dot(x, v[i], 0, v[j], 0, n);
        const std::int64_t f = v[i].exponent + v[j].exponent + 2 * forms.h + power(q);
        z[static_cast<std::size_t>(q)] = bounded_of(x, f);
        const double mean_units = v_error[i] * v_norm[j] + (v_norm[i] + v_error[i]) * v_error[j];
        z[static_cast<std::size_t>(q)].e += scaled_bound(mean_units, f) + bounded_tiny;
    }
    // The mean's part: [t^q] dK/dt = ... + (q + 1)·2^(2h)·u'Ahat^(q+1) u, scaled like the trace.
    for (std::int64_t q = 0; q < s; ++q) {
        if (in.mean) {
            Bounded& h = H[static_cast<std::size_t>(q)];
            h = plus(h, times(q + 1, z[static_cast<std::size_t>(q)]));
        }
        if (poller) poller->tick();
    }
    return H;
}

}  // namespace

std::optional<BoundedDerivatives> bounded_cumulant_derivatives(const IntegerForms& forms, const MultiIndexBox& box,
                                                               Poller* poller, int threads, bool wide) {
    std::int64_t S = 0;
    for (const std::int64_t s_j : box.s) S += s_j;
    Inputs in;
    if (!prepare(forms, S, in)) return std::nullopt;
    if (forms.p == 1 && !in.covariance && !wide)
        return BoundedDerivatives{one_form_derivatives(forms, in, S, poller), in.gamma};
    return BoundedDerivatives{scaled_derivatives(forms, in, box, poller, threads, wide), in.gamma};
}

}  // namespace mvnmoments
