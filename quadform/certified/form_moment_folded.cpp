#include "quadform/certified/form_moment_folded.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/contract/memory_error.hpp"
#include "core/schedule/parallel_for.hpp"
#include "quadform/certified/bounded_quad.hpp"
#include "quadform/certified/covariance_weighted_norms.hpp"
#include "quadform/certified/fixed_point.hpp"
#include "quadform/certified/fixed_point_matrices.hpp"
#include "quadform/certified/form_moment_certified.hpp"

namespace mvnmoments {
namespace {

using fixed_point::Array;
using fixed_point::Wide;

// Every value of a level below 2^108 in magnitude, so that a sum of two stays below 2^109 and
// the kernels' right factors below 2^110.
constexpr int value_bits = 108;
// A bound of more units than this leaves fewer than 48 of a level's bits: the route gives up
// early, the rounding to binary64 needing more where the moment cancels nothing, and the
// bounds only growing from level to level.
constexpr double hopeless = 0x1p60;

Int128 value_of(const Wide& w) {  // |w| < 2^126
    return (w.top << (2 * fixed_point::limb_bits)) + (static_cast<Int128>(w.mid) << fixed_point::limb_bits) + w.low;
}

// floor(w·2^-c); for c < 0 exact, the caller's choice of c keeping it below 2^120 (a w of 0
// may come with any c, where a part is exactly 0 and another sets the scale: it stays 0).
Int128 floor_scaled(const Wide& w, std::int64_t c) {
    if (c >= 0) return fixed_point::shifted_down(w, static_cast<int>(std::min<std::int64_t>(c, 1000)));
    const Int128 v = value_of(w);
    return v == 0 ? 0 : v * (Int128{1} << -c);
}

Wide wide_of(Int128 v) {
    Wide w;
    w.top = v >> (2 * fixed_point::limb_bits);
    w.mid = static_cast<std::int64_t>((v >> fixed_point::limb_bits) & fixed_point::limb_mask);
    w.low = static_cast<std::int64_t>(v & fixed_point::limb_mask);
    return w;
}

Int128 floor_divided(Int128 a, std::int64_t k) {
    Int128 q = a / k;
    if (a % k != 0 && a < 0) --q;
    return q;
}

// Some B with |w| < 2^B, at most one above the least (bit_bound is loose for small negative w).
int tight_bits(const Wide& w) {
    if (w.top != 0 && w.top != -1) return fixed_point::bit_bound(w);
    const Int128 v = value_of(w);
    return fixed_point::bit_length(v < 0 ? -static_cast<fixed_point::Unsigned128>(v)
                                         : static_cast<fixed_point::Unsigned128>(v));
}

// An upper bound on log2 |w| (-Inf for 0).
double log2_bound(const Wide& w) {
    const int bits = tight_bits(w);
    return bits == 0 ? -HUGE_VAL : bits;
}

// w += x[j]·y[k], the values of two arrays, exactly.
void add_product(Wide& w, const Array& x, std::size_t j, const Array& y, std::size_t k) {
    const Int128 xh = x.hi[j], xl = x.lo[j], yh = y.hi[k], yl = y.lo[k];
    fixed_point::fold(w, xh * yh, xh * yl + xl * yh, xl * yl);
}

// The inputs in fixed point: Ahat_j, M (not I) and u exact (fixed_point::FormInputs); C_j =
// Ahat_j M and c_j = Ahat_j u, rounded down with one shift for all j where longer than 110 bits.
struct Inputs : fixed_point::FormInputs {
    double norm_sum = 0;                        // >= sum_j ||Ahat_j||_inf
    Array C;                                    // p blocks of n·n: C_j at j·n·n (tr(M Ahat_j X) = <C_j, X>)
    double C_unit = 0;                          // 1 where C was rounded (each error below one unit), else 0
    std::vector<double> C_frobenius, C_weight;  // >= ||C_j||_F and sqrt(n)·||C_j||_F >= ||C_j||_*, units of C
    // With M != I certified positive definite, the bounds of K_q = sum_i Ahat_i H_(q-e_i) in
    // ||X||_M = ||M^(1/2) X M^(1/2)||_2 (quadform/certified/covariance_weighted_norms.hpp):
    // sigma_j >= rho(Ahat_j M) = ||M^(1/2) Ahat_j M^(1/2)||_2, nuclear_j >= its nuclear norm.
    bool weighted = false;
    std::vector<double> sigma, nuclear;
    Array c;  // p blocks of n
    double c_unit = 0;
    std::vector<double> c_norm;  // >= ||c_j||_2, in units of c
    // With the weighted norm and a mean, the bounds of w^_q in ||M^(-1/2) x||_2 too, from
    // lambda_min(M) certified: M_root >= ||M^(1/2)||_2, inverse_root >= ||M^(-1/2)||_2,
    // u_inverse >= ||M^(-1/2) u||_2, c_weighted_j >= ||M^(1/2) c_j||_2 (exact c_j).
    bool weighted_mean = false;
    double M_root = 0, inverse_root = 0, u_inverse = 0;
    std::vector<double> c_weighted;
};

bool prepare(const IntegerForms& forms, std::int64_t order, Inputs& in) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    if (!fixed_point::form_inputs(forms, order, in)) return false;
    std::vector<mpz_class> C(p * n2), AM;
    const double inverse_form = in.covariance ? inverse_form_bound(forms.y.M, forms.u, n) : -1;  // >= u'M^-1 u
    in.weighted = inverse_form >= 0;
    in.sigma.assign(p, 0);
    in.nuclear.assign(p, 0);
    for (std::size_t j = 0; j < p; ++j) {
        const std::span<const mpz_class> A(forms.A.data() + j * n2, n2);
        in.norm_sum += in.norm[j];
        if (in.covariance) {
            fixed_point::exact_product(in.A[j], forms.y.M, n, AM);
            std::copy(AM.begin(), AM.end(), C.begin() + static_cast<std::ptrdiff_t>(j * n2));
            if (in.weighted) {
                const LetterNorms norms = letter_norms(AM, n, in.rho[j] * in.M_rho * (1 + 0x1p-10));
                in.sigma[j] = norms.sigma;
                in.nuclear[j] = norms.nuclear;
            }
        } else {
            std::copy(A.begin(), A.end(), C.begin() + static_cast<std::ptrdiff_t>(j * n2));
        }
    }
    in.norm_sum *= 1 + 0x1p-10;
    in.C_unit = fixed_point::array_of(in.C, C, 0) != 0 ? 1.0 : 0.0;
    in.C_frobenius.resize(p);
    in.C_weight.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        in.C_frobenius[j] = (fixed_point::two_norm(in.C, j * n2, n2) + static_cast<double>(n) * in.C_unit) *
                            (1 + 0x1p-10);
        in.C_weight[j] = in.root_n * in.C_frobenius[j] * (1 + 0x1p-50);
    }
    if (!in.mean) return true;
    const std::vector<mpz_class> c = fixed_point::exact_mean_products(forms);
    in.c_unit = fixed_point::array_of(in.c, c, 0) != 0 ? 1.0 : 0.0;
    if (in.weighted) {
        const double lambda = least_eigenvalue_bound(forms.y.M, n);
        in.weighted_mean = lambda > 0;
        if (in.weighted_mean) {
            in.M_root = std::sqrt(in.M_rho) * (1 + 0x1p-40);
            in.inverse_root = 1 / std::sqrt(lambda) * (1 + 0x1p-40);
            in.u_inverse = std::sqrt(inverse_form) * (1 + 0x1p-40);
            in.c_weighted.resize(p);
            mpz_class Mc, cMc;
            for (std::size_t j = 0; j < p; ++j) {
                cMc = 0;
                for (std::size_t a = 0; a < n; ++a) {
                    Mc = 0;
                    for (std::size_t b = 0; b < n; ++b)
                        mpz_addmul(Mc.get_mpz_t(), forms.y.M[a + b * n].get_mpz_t(), c[j * n + b].get_mpz_t());
                    mpz_addmul(cMc.get_mpz_t(), c[j * n + a].get_mpz_t(), Mc.get_mpz_t());
                }
                in.c_weighted[j] = std::sqrt(upper_double(cMc)) * (1 + 0x1p-40);
            }
        }
    }
    in.c_norm.resize(p);
    for (std::size_t j = 0; j < p; ++j)
        in.c_norm[j] = (fixed_point::two_norm(in.c, j * n, n) + in.root_n * in.c_unit) * (1 + 0x1p-10);
    return true;
}

// One total order of the recursion: for each of its multi-indices H^_q (units 2^E) and, with a
// mean, w^_q (units 2^W), with bounds eta_q >= ||H^_q - H_q||_2 / 2^E and omega_q >=
// ||w^_q - w_q||_2 / 2^W.
// With the weighted norm also K^_q = sum_i Ahat_i H^_(q-e_i) - F_q (units 2^P, rounded down by the
// shift of the level, F_q's entries in [0, 1) unit) with kappa_q >= ||K^_q - K_q||_M / 2^P, the
// moments' bounds delta_q (units 2^E), and whether M K^_q was cut (G_q's entries in [0, 1) unit
// of 2^(E - 1)): H^_q - H_q = 2M (K^_q - K_q) - 2G_q + (d^_q - d_q) I.
struct Level {
    std::vector<Array> H, w;
    std::vector<double> eta, omega, kappa, delta, psi;  // psi_q >= ||M^(-1/2)(w^_q - w_q)||_2 / 2^W
    std::int64_t E = 0, W = 0, P = 0;
    bool M_cut = false;
    int bits = 0;  // every value of H^ below 2^bits
};

// The recursion's state from level to level, and its steps, each a part of the proof
// (quadform/certified/certified_bounds.md, "The moments' own recursion"): the moments of a level
// from the level below, the level's power, the moments rounded, the matrices with their errors
// in the spectral and in the covariance's norm, and the mean's vectors.
struct FoldedRecursion {
    const IntegerForms& forms;
    const MultiIndexBox& box;
    const Inputs& in;
    const std::vector<std::size_t>& position;
    const std::size_t n, n2, p;
    bool digits = false;
    const double cut;  // ||F||_2 <= n units for a rounding that cuts a matrix
    fixed_point::LevelPieces pieces;
    Level prev, next;
    // The sums of the moments of a level, their powers and carried errors; the moments rounded.
    std::int64_t trace_power = 0, mean_power = 0;
    std::vector<Wide> trace, mean;
    std::vector<double> trace_error, mean_error;
    std::vector<Int128> d;
    std::vector<double> d_error;
    std::vector<Wide> w_parts;          // per multi-index: 2M sum Ahat_i w^ (n), then H^ u (n)
    std::vector<std::int64_t> w_power;  // the first part's power, per multi-index
    std::vector<double> w_carried;      // its error from the level below, in its units
    std::vector<double> w_weighted;     // the same through M^(-1/2), with the weighted norm

    // The level's power E, and the shifts of the products' roundings (shift_M that of M times
    // the sum, with a covariance).
    struct Power {
        std::int64_t E = 0;
        int shift = 0, shift_M = 0;
    };

    FoldedRecursion(const IntegerForms& forms, const MultiIndexBox& box, const Inputs& in,
                    const std::vector<std::size_t>& position, Poller* poller, int threads)
        : forms(forms), box(box), in(in), position(position), n(forms.n), n2(forms.n * forms.n), p(forms.p),
          cut(static_cast<double>(forms.n)), pieces(forms.n, threads, poller, 1024) {
        std::vector<const Array*> lefts;
        for (const Array& A : in.A) lefts.push_back(&A);
        if (in.covariance) lefts.push_back(&in.M);
        digits = fixed_point::ifma_may_take(lefts, n);
    }

    std::size_t below(std::int64_t q, std::size_t i) const {
        return position[static_cast<std::size_t>(q - box.stride[i])];
    }

    // The products of a level, each multi-index on its own, on the threads where the level is
    // long enough to share.
    void for_each(std::size_t count, const std::function<void(std::size_t)>& piece) {
        pieces.run(count, static_cast<double>(p), piece);
    }

    // Order 0: H_0 = I, w_0 = nu = 2^h u, exact. I as 2^(value_bits - 1) in units 2^-(value_bits -
    // 1), so that the products keep value_bits bits from the first order on (a rounding can only
    // coarsen the power of a level, and the moments of a level have its power).
    void start() {
        std::vector<mpz_class> identity(n2);
        for (std::size_t a = 0; a < n; ++a) mpz_ui_pow_ui(identity[a + a * n].get_mpz_t(), 2, value_bits - 1);
        prev.H.resize(1);
        fixed_point::array_of(prev.H[0], identity, 1 - value_bits);
        prev.E = 1 - value_bits;
        prev.eta.assign(1, 0);
        prev.kappa.assign(1, 0);
        prev.delta.assign(1, 0);
        prev.bits = value_bits;
        if (in.mean) {
            prev.w.assign(1, in.u);
            prev.w[0].exponent = forms.h;
            prev.W = forms.h;
            prev.omega.assign(1, 0);
            prev.psi.assign(1, 0);
        }
    }

    // "The moments" (and their trace in the covariance's norm): k·d_q = sum_i <C_i, H^_(q-e_i)> +
    // 2^h <c_i, w^_(q-e_i)>, each sum exact, with its carried error; log2 of a bound on every sum
    // of the level, so that |d_q| < 2^(largest + 1) / k.
    double moment_sums(std::int64_t k, const std::vector<std::int64_t>& level) {
        const std::size_t count = level.size();
        trace_power = in.C.exponent + prev.E;
        mean_power = in.c.exponent + prev.W + forms.h;
        trace.assign(count, Wide{});
        mean.assign(count, Wide{});
        trace_error.assign(count, 0);
        mean_error.assign(count, 0);
        double largest = -HUGE_VAL;
        for (std::size_t l = 0; l < count; ++l) {
            const std::int64_t q = level[l];
            for (std::size_t i = 0; i < p; ++i) {
                if (box.digit(q, i) == 0) continue;
                const std::size_t from = below(q, i);
                const Array& H = prev.H[from];
                fixed_point::add_dot(trace[l], in.C, i * n2, H, 0, n2);
                // |<C^ - C, H^>| + |<C, H^ - H>| <= C_unit·sum|H^| + nuclear(C) ||H^ - H||_2.
                double carried = in.C_weight[i] * prev.eta[from];
                if (in.weighted && k >= 2) {
                    // tr(M Ahat_i (H^ - H)) = 2 tr(S_i M^(1/2) (K^ - K) M^(1/2)) - 2 tr(M Ahat_i G)
                    // + (d^ - d) tr(M Ahat_i), in units 2^(e_C + E_prev).
                    const double weighted = 2 * scaled_bound(in.nuclear[i] * prev.kappa[from],
                                                             prev.P - in.C.exponent - prev.E) +
                                            (prev.M_cut ? in.C_frobenius[i] * static_cast<double>(n) : 0) +
                                            in.C_weight[i] * prev.delta[from];
                    carried = std::min(carried, weighted * (1 + 0x1p-50));
                }
                trace_error[l] += (in.C_unit > 0 ? fixed_point::abs_sum(H, 0, n2) : 0) + carried;
                if (!in.mean) continue;
                const Array& w = prev.w[from];
                fixed_point::add_dot(mean[l], in.c, i * n, w, 0, n);
                double mean_carried = in.c_norm[i] * prev.omega[from];
                // |c'(w^ - w)| <= ||M^(1/2) c|| ||M^(-1/2)(w^ - w)||.
                if (in.weighted_mean)
                    mean_carried = std::min(
                        mean_carried, scaled_bound(in.c_weighted[i] * prev.psi[from], -in.c.exponent) * (1 + 0x1p-50));
                mean_error[l] += (in.c_unit > 0 ? fixed_point::abs_sum(w, 0, n) : 0) + mean_carried;
            }
            largest = std::max({largest, log2_bound(trace[l]) + static_cast<double>(trace_power),
                                log2_bound(mean[l]) + static_cast<double>(mean_power)});
        }
        return largest;
    }

    // The level's power E (every value below 2^108): that of the products' rounding, or finer
    // where the moments ask, |d_q| < 2^(largest + 1) / k.
    Power level_power(std::int64_t k, bool top, double largest) const {
        const std::int64_t floor_log2_k = 63 - __builtin_clzll(static_cast<unsigned long long>(k));
        const double d_top = largest + 1 - static_cast<double>(floor_log2_k);
        Power power;
        const std::int64_t E_wanted = d_top == -HUGE_VAL ? prev.E : static_cast<std::int64_t>(d_top) - value_bits;
        if (top) {
            power.E = E_wanted;
        } else if (!in.covariance) {
            // 2·sum Ahat_i H^: the sum rounded by 2^shift, its double one unit up.
            power.shift = std::max(0, prev.bits + fixed_point::growth_bits(in.norm_sum) - value_bits);
            power.shift = static_cast<int>(std::max<std::int64_t>(power.shift, E_wanted - 1 - prev.E));
            power.E = prev.E + power.shift + 1;
        } else {
            // sum Ahat_i H^ rounded by 2^shift (below 2^110), then M times it by 2^shift_M.
            power.shift = std::max(0, prev.bits + fixed_point::growth_bits(in.norm_sum) - 110);
            const int S_bits = 110;
            power.shift_M = std::max(0, S_bits + fixed_point::growth_bits(in.M_norm) - value_bits);
            power.shift_M = static_cast<int>(
                std::max<std::int64_t>(power.shift_M, E_wanted - 1 - prev.E - power.shift));
            power.E = prev.E + power.shift + power.shift_M + 1;
        }
        return power;
    }

    // "The moments": d^_q = floor((floor(T/2^(E-.)) + floor(Z/2^(E-.)))/k) with delta_q, its
    // error in units 2^E; false where a bound is hopeless.
    bool rounded_moments(std::int64_t k, std::size_t count, std::int64_t E) {
        d.assign(count, 0);
        d_error.assign(count, 0);
        for (std::size_t l = 0; l < count; ++l) {
            const std::int64_t c_trace = E - trace_power, c_mean = E - mean_power;
            d[l] = floor_divided(floor_scaled(trace[l], c_trace) + (in.mean ? floor_scaled(mean[l], c_mean) : 0), k);
            // The carried errors over k, a unit for each floor that cuts and one for the division.
            const double floors = (c_trace > 0 ? 1 : 0) + (in.mean && c_mean > 0 ? 1 : 0);
            d_error[l] = (scaled_bound(trace_error[l], -c_trace) + scaled_bound(mean_error[l], -c_mean) + floors) /
                             static_cast<double>(k) * (1 + 0x1p-50) +
                         1 + bounded_tiny;
            if (!(d_error[l] < hopeless)) return false;
        }
        return true;
    }

    // "The matrices": H^_q = 2·(M) sum_i Ahat_i H^_(q-e_i) rounded, plus d^_q on the diagonal.
    void matrices(const std::vector<std::int64_t>& level, const Power& power) {
        const std::size_t count = level.size();
        const std::int64_t E = power.E;
        const int shift = power.shift, shift_M = power.shift_M;
        next.H.resize(std::max(next.H.size(), count));
        next.E = E;
        next.P = prev.E + shift;
        next.M_cut = shift_M > 0;
        std::vector<int> piece_bits(count, 0);
        for_each(count, [&](std::size_t l) {
            const std::int64_t q = level[l];
            thread_local std::vector<const Array*> X, Y;
            thread_local Array sum;
            X.clear();
            Y.clear();
            for (std::size_t i = 0; i < p; ++i)
                if (box.digit(q, i) > 0) {
                    X.push_back(&in.A[i]);
                    Y.push_back(&prev.H[below(q, i)]);
                }
            Array& out = next.H[l];
            if (!in.covariance) {
                fixed_point::prepare_rounded_sums(out, n, E, digits);
                fixed_point::ProductSink sink{.out = &out, .shift = shift, .upper = false, .diagonal = d[l]};
                fixed_point::symmetric_sum_of_products(X, Y, n, sink);
                piece_bits[l] = sink.bits;
                return;
            }
            fixed_point::prepare_rounded_sums(sum, n, prev.E + shift, digits);
            fixed_point::ProductSink first{.out = &sum, .shift = shift, .upper = false};
            fixed_point::symmetric_sum_of_products(X, Y, n, first);
            fixed_point::prepare_rounded_sums(out, n, E, digits);
            const Array* left = &in.M;
            const Array* right = &sum;
            fixed_point::ProductSink second{.out = &out, .shift = shift_M, .upper = false, .diagonal = d[l]};
            fixed_point::symmetric_sum_of_products(std::span(&left, 1), std::span(&right, 1), n, second);
            piece_bits[l] = second.bits;
        });
        next.bits = *std::max_element(piece_bits.begin(), piece_bits.end());
    }

    // "The matrices": eta_q >= ||H^_q - H_q||_2 / 2^E; false where it is hopeless.
    bool matrix_errors(const std::vector<std::int64_t>& level, const Power& power) {
        const std::size_t count = level.size();
        const int shift = power.shift, shift_M = power.shift_M;
        next.eta.assign(count, 0);
        next.delta.assign(d_error.begin(), d_error.end());
        for (std::size_t l = 0; l < count; ++l) {
            const std::int64_t q = level[l];
            double carried = 0;  // ||sum_i Ahat_i (H^ - H)_(q-e_i)||_2, units 2^prev.E
            for (std::size_t i = 0; i < p; ++i)
                if (box.digit(q, i) > 0) carried += in.rho[i] * prev.eta[below(q, i)];
            // In units of the sum's rounding 2^(prev.E + shift), then (with M) of M's 2^(E - 1);
            // the factor 2 is the last power.
            double e = scaled_bound(carried, -shift) + (shift > 0 ? cut : 0);
            if (in.covariance) e = scaled_bound(in.M_rho * e, -shift_M) + (shift_M > 0 ? cut : 0);
            next.eta[l] = e * (1 + 0x1p-50) + d_error[l] + bounded_tiny;
            if (!(next.eta[l] < hopeless)) return false;
        }
        return true;
    }

    // "In the covariance's norm": kappa_q >= ||K^_q - K_q||_M / 2^P, 0 without the weighted norm.
    void weighted_matrix_errors(std::int64_t k, const std::vector<std::int64_t>& level, const Power& power) {
        const std::size_t count = level.size();
        next.kappa.assign(count, 0);
        if (!in.weighted) return;
        for (std::size_t l = 0; l < count; ++l) {
            const std::int64_t q = level[l];
            // K^ - K = sum_i Ahat_i (2M (K^ - K) - 2G + (d^ - d) I)_(q-e_i) - F, in units 2^P:
            // ||Ahat_i M X||_M <= sigma_i ||X||_M, ||Ahat_i G||_M <= rho_i ||M||_2 ||G||_2,
            // ||Ahat_i I||_M <= sigma_i, ||F||_M <= ||M||_2 ||F||_2.
            double weighted = 0;
            for (std::size_t i = 0; i < p; ++i) {
                if (box.digit(q, i) == 0 || k == 1) continue;
                const std::size_t from = below(q, i);
                weighted += 2 * scaled_bound(in.sigma[i] * prev.kappa[from], prev.P - next.P) +
                            (prev.M_cut ? scaled_bound(2 * in.rho[i] * in.M_rho * cut, prev.E - 1 - next.P) : 0) +
                            scaled_bound(in.sigma[i] * prev.delta[from], prev.E - next.P);
            }
            next.kappa[l] = (weighted + (power.shift > 0 ? in.M_rho * cut : 0)) * (1 + 0x1p-50) + bounded_tiny;
        }
    }

    // "The mean's vector", its two parts: 2M sum_i Ahat_i w^_(q-e_i), each part exact (the sum
    // rounded to 110 bits before M), and H^_q nu, exact.
    void mean_parts(const std::vector<std::int64_t>& level) {
        const std::size_t count = level.size();
        w_parts.assign(2 * n * count, Wide{});
        w_power.assign(count, 0);
        w_carried.assign(count, 0);
        w_weighted.assign(count, 0);
        for_each(count, [&](std::size_t l) {
            const std::int64_t q = level[l];
            Wide* part = w_parts.data() + 2 * n * l;
            thread_local std::vector<Wide> scratch;
            thread_local Array rounded;
            scratch.assign(n, Wide{});
            int bits = 0;
            double carried = 0;  // ||sum_i Ahat_i (w^ - w)_(q-e_i)||_2, units 2^prev.W
            for (std::size_t i = 0; i < p; ++i) {
                if (box.digit(q, i) == 0) continue;
                const std::size_t from = below(q, i);
                for (std::size_t a = 0; a < n; ++a)
                    fixed_point::add_dot(scratch[a], in.A[i], a * n, prev.w[from], 0, n);
                carried += in.rho[i] * prev.omega[from];
            }
            for (std::size_t a = 0; a < n; ++a) bits = std::max(bits, tight_bits(scratch[a]));
            if (!in.covariance) {
                std::copy(scratch.begin(), scratch.end(), part);
                w_power[l] = prev.W + 1;
                w_carried[l] = carried;
            } else {
                fixed_point::array_of(rounded, scratch, prev.W, bits);
                const std::int64_t cut_bits = rounded.exponent - prev.W;
                for (std::size_t a = 0; a < n; ++a) fixed_point::add_dot(part[a], in.M, a * n, rounded, 0, n);
                w_power[l] = rounded.exponent + 1;
                w_carried[l] = in.M_rho * (scaled_bound(carried, -cut_bits) + (cut_bits > 0 ? in.root_n : 0));
                if (in.weighted_mean) {
                    // M^(-1/2)·2M (sum_i Ahat_i (w^ - w) - r) = 2 sum_i S_i M^(-1/2)(w^ - w) -
                    // 2 M^(1/2) r, in the units of the first part, 2^(rounded.exponent + 1).
                    double through = 0;
                    for (std::size_t i = 0; i < p; ++i)
                        if (box.digit(q, i) > 0) through += in.sigma[i] * prev.psi[below(q, i)];
                    w_weighted[l] = scaled_bound(through, -cut_bits) + (cut_bits > 0 ? in.M_root * in.root_n : 0);
                }
            }
            const Array& H = next.H[l];
            for (std::size_t a = 0; a < n; ++a)
                for (std::size_t b = 0; b < n; ++b) add_product(part[n + a], H, a + b * n, in.u, b);
        });
    }

    // "The mean's vector": both parts floored to the level's power W (every part below
    // 2^value_bits), with omega_q and, in the covariance's norm, psi_q; false where omega is
    // hopeless.
    bool mean_vectors(std::size_t count, std::int64_t E) {
        double top_bits = -HUGE_VAL;
        for (std::size_t l = 0; l < count; ++l)
            for (std::size_t a = 0; a < n; ++a) {
                top_bits = std::max(top_bits, log2_bound(w_parts[2 * n * l + a]) + static_cast<double>(w_power[l]));
                top_bits = std::max(top_bits,
                                    log2_bound(w_parts[2 * n * l + n + a]) + static_cast<double>(E + forms.h));
            }
        const std::int64_t W = top_bits == -HUGE_VAL ? prev.W : static_cast<std::int64_t>(top_bits) - value_bits;
        next.w.resize(std::max(next.w.size(), count));
        next.omega.assign(count, 0);
        next.psi.assign(count, 0);
        next.W = W;
        std::vector<Wide> values(n);
        for (std::size_t l = 0; l < count; ++l) {
            const std::int64_t c_first = W - w_power[l], c_second = W - (E + forms.h);
            int bits = 0;
            for (std::size_t a = 0; a < n; ++a) {
                const Int128 v = floor_scaled(w_parts[2 * n * l + a], c_first) +
                                 floor_scaled(w_parts[2 * n * l + n + a], c_second);
                values[a] = wide_of(v);
                bits = std::max(bits, tight_bits(values[a]));
            }
            fixed_point::array_of(next.w[l], values, W, bits);  // exact: below 2^110
            // ||(H^ - H) nu|| <= eta ||u|| 2^(E + h); the first part's carried error; sqrt(n)
            // units of W for each floor that cuts.
            next.omega[l] = (scaled_bound(next.eta[l] * in.u_norm, -c_second) + scaled_bound(w_carried[l], -c_first)) *
                                (1 + 0x1p-50) +
                            (c_first > 0 ? in.root_n : 0) + (c_second > 0 ? in.root_n : 0) + bounded_tiny;
            if (!(next.omega[l] < hopeless)) return false;
            if (!in.weighted_mean) continue;
            // M^(-1/2)(H^ - H) nu = 2 (M^(1/2)(K^ - K) M^(1/2)) M^(-1/2) nu - 2 M^(-1/2) G nu
            // + (d^ - d) M^(-1/2) nu, nu = 2^h u; the floors' sqrt(n) units through M^(-1/2).
            const double in_H = scaled_bound(2 * next.kappa[l] * in.u_inverse, next.P + forms.h - W) +
                                (next.M_cut ? scaled_bound(2 * in.inverse_root * cut * in.u_norm, E - 1 + forms.h - W)
                                            : 0) +
                                scaled_bound(next.delta[l] * in.u_inverse, E + forms.h - W);
            next.psi[l] = (in_H + scaled_bound(w_weighted[l], -c_first) +
                           ((c_first > 0 ? 1 : 0) + (c_second > 0 ? 1 : 0)) * in.inverse_root * in.root_n) *
                              (1 + 0x1p-50) +
                          bounded_tiny;
        }
        return true;
    }
};

}  // namespace

std::optional<mpz_class> folded_moment_integer(const IntegerForms& forms, const MultiIndexBox& box, std::int64_t K,
                                               Poller* poller, int threads, std::vector<FoldedMoment>* moments) {
    const std::size_t n = forms.n, n2 = n * n;
    std::int64_t S = 0;
    for (const std::int64_t s_j : box.s) S += s_j;
    Inputs in;
    if (!prepare(forms, S, in)) return std::nullopt;
    const MultiIndexLevels by_order = levels_below_top(box);
    const auto& levels = by_order.level;
    std::size_t widest = 1;
    for (const auto& level : levels) widest = std::max(widest, level.size());
    require_storage(2 * static_cast<double>(widest) * (static_cast<double>(n2) * 120 + static_cast<double>(n) * 400),
                    "the exact moment's tables");
    FoldedRecursion recursion(forms, box, in, by_order.position, poller, threads);
    recursion.start();
    const std::vector<std::int64_t> corner{box.size - 1};  // s itself, the last order's one index
    for (std::int64_t k = 1; k <= S; ++k) {
        const bool top = k == S;
        const std::vector<std::int64_t>& level = top ? corner : levels[static_cast<std::size_t>(k)];
        const std::size_t count = level.size();
        const double largest = recursion.moment_sums(k, level);
        const FoldedRecursion::Power power = recursion.level_power(k, top, largest);
        const std::int64_t E = power.E;
        if (!recursion.rounded_moments(k, count, E)) return std::nullopt;
        const std::vector<Int128>& d = recursion.d;
        const std::vector<double>& d_error = recursion.d_error;
        if (moments)
            for (std::size_t l = 0; l < count; ++l)
                moments->push_back({level[l], fixed_point::to_mpz(wide_of(d[l])), E, d_error[l]});
        if (top) {
            const mpz_class error(std::ceil(d_error[0])), centre = fixed_point::to_mpz(wide_of(d[0]));
            return decided_integer(centre - error, centre + error, E - 2 * forms.h * S, box, K);
        }
        recursion.matrices(level, power);
        if (!recursion.matrix_errors(level, power)) return std::nullopt;
        recursion.weighted_matrix_errors(k, level, power);
        if (in.mean) {
            recursion.mean_parts(level);
            if (!recursion.mean_vectors(count, E)) return std::nullopt;
        }
        std::swap(recursion.prev, recursion.next);
        if (poller) poller->check_now();
    }
    return std::nullopt;  // S = 0 does not come here
}

}  // namespace mvnmoments
