#include "quadform/certified/form_moment_certified.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/arithmetic/dyadic.hpp"
#include "core/arithmetic/exact_rounding.hpp"
#include "core/schedule/parallel_for.hpp"
#include "quadform/certified/double_word.hpp"
#include "quadform/certified/form_cumulants_bounded.hpp"

namespace mvnmoments {

std::optional<mpz_class> certified_moment_integer(const IntegerForms& forms, const MultiIndexBox& box, std::int64_t K,
                                                  Poller* poller, int threads, bool wide) {
    const std::optional<BoundedDerivatives> derivatives = bounded_cumulant_derivatives(forms, box, poller, threads,
                                                                                       wide);
    if (!derivatives) return std::nullopt;
    return certified_rounding(*derivatives, forms, box, K, poller, threads);
}

std::optional<mpz_class> moment_integer_from_exact_derivatives(const std::vector<mpz_class>& H,
                                                               const IntegerForms& forms, const MultiIndexBox& box,
                                                               std::int64_t K, Poller* poller, int threads) {
    // 2^gamma_j >= 2·||Ahat_j||_F ||M||_F >= 2·||Ahat_j M||_2 keeps the coefficients near 1 or
    // below; any powers would do, the bounds being relative.
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    const auto size = static_cast<std::size_t>(box.size);
    auto log2_frobenius = [&](const mpz_class* X) {
        mpz_class squares;
        for (std::size_t k = 0; k < n2; ++k) mpz_addmul(squares.get_mpz_t(), X[k].get_mpz_t(), X[k].get_mpz_t());
        return sgn(squares) == 0 ? 0 : static_cast<std::int64_t>(mpz_sizeinbase(squares.get_mpz_t(), 2) + 1) / 2;
    };
    BoundedDerivatives derivatives;
    derivatives.gamma.resize(p);
    const std::int64_t M_bits = log2_frobenius(forms.y.M.data());
    for (std::size_t j = 0; j < p; ++j) derivatives.gamma[j] = log2_frobenius(forms.A.data() + j * n2) + M_bits + 1;
    // D'_i[q] = 2^(2h(|q|+1) - gamma·(q + e_i)) H_i[q], rounded to binary128 with its bound.
    derivatives.D.resize(H.size());
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t q = 0; q < size; ++q) {
            std::int64_t power = -derivatives.gamma[i], order = 1;
            for (std::size_t j = 0; j < p; ++j) {
                const std::int64_t q_j = box.digit(static_cast<std::int64_t>(q), j);
                power -= derivatives.gamma[j] * q_j;
                order += q_j;
            }
            derivatives.D[i * size + q] = bounded_of(H[i * size + q], power + 2 * forms.h * order);
        }
    return certified_rounding(derivatives, forms, box, K, poller, threads);
}

std::optional<mpz_class> certified_rounding(const BoundedDerivatives& derivatives, const IntegerForms& forms,
                                            const MultiIndexBox& box, std::int64_t K, Poller* poller, int threads) {
    const std::size_t p = forms.p;
    const auto size = static_cast<std::size_t>(box.size);
    const std::vector<Bounded>& D = derivatives.D;

    // The exponential recursion in double words (quadform/certified/double_word.hpp), each
    // operation within double_word_unit of its exact result, its inputs far inside binary64's
    // range. D'^ as a
    // double word: hi = D'^ rounded, lo = the rest rounded, within 2^-106 |D'^|.
    constexpr double double_word_unit = 0x1p-100, largest = 0x1p900;
    std::vector<DoubleWord> H(D.size());
    std::vector<double> H_size(D.size()), H_error(D.size());
    for (std::size_t k = 0; k < D.size(); ++k) {
        H_size[k] = magnitude(D[k].v);
        if (!(H_size[k] < largest)) return std::nullopt;
        H[k].hi = to_double(D[k].v);
        H[k].lo = to_double(D[k].v - to_quad(H[k].hi));
        H_error[k] = D[k].e + 0x1p-105 * H_size[k] + bounded_tiny;
    }

    // g'_0 = 1, r'_i g'_r' = sum_(q <= r'-e_i) D'_i[q] g'_(r'-e_i-q). Each product and sum of m
    // terms is within (m + 1)·unit of sum |D'^||g'^|; the inputs' errors add
    // |D'^ - D'||g'^| + |D'||g'^ - g'| <= e_D (|g'^| + e_g) + |D'^| e_g.
    std::vector<DoubleWord> g(size);
    std::vector<double> g_size(size), g_error(size);
    g[0] = {1, 0};
    g_size[0] = 1;
    // Each g'_r' reads only coefficients of lower total order: the multi-indices of one order
    // are independent, and on several threads each is still summed in its own order.
    std::atomic<bool> too_large{false};
    auto step_to = [&](std::size_t next, std::vector<std::int64_t>& r, std::vector<std::int64_t>& q) {
        const Peel step = peel(box, static_cast<std::int64_t>(next), r);
        const std::size_t offset = step.i * size;
        DoubleWord acc;
        double error = 0, sum = 0, m = 0;
        for_each_below(box, r, q, [&](std::size_t q_index) {
            const std::size_t from = step.r_index - q_index, at = offset + q_index;
            acc = acc + H[at] * g[from];
            error += H_error[at] * (g_size[from] + g_error[from]) + H_size[at] * g_error[from];
            sum += H_size[at] * g_size[from];
            m += 1;
        });
        const auto peeled = static_cast<double>(step.peeled);
        g[next] = acc / peeled;
        // |hi + lo| <= |hi|(1 + 2^-53), below the normal range within 2^-1074.
        g_size[next] = std::fabs(g[next].hi) * (1 + 0x1p-50) + bounded_tiny;
        if (!(g_size[next] < largest)) too_large = true;
        g_error[next] = (error + (m + 1) * double_word_unit * sum) / peeled + double_word_unit * g_size[next] +
                        bounded_tiny;
    };
    // The work of a step is about its sub-box: share the orders out where the box is large.
    double work = 1;
    for (const std::int64_t s_j : box.s) work *= static_cast<double>(s_j + 2) / 2;
    if (threads == 1 || static_cast<double>(size) * work < 0x1p20) {
        std::vector<std::int64_t> r(p), q(p);
        for (std::size_t next = 1; next < size; ++next) {
            step_to(next, r, q);
            if (too_large) return std::nullopt;
            if (poller) poller->tick();
        }
    } else {
        std::vector<std::vector<std::size_t>> orders;
        for (std::size_t next = 1; next < size; ++next) {
            std::size_t order = 0;
            for (std::size_t j = 0; j < p; ++j)
                order += static_cast<std::size_t>(box.digit(static_cast<std::int64_t>(next), j));
            if (orders.size() <= order) orders.resize(order + 1);
            orders[order].push_back(next);
        }
        WorkTeam team(resolved_threads(threads, 1 << 30), poller ? &poller->watch() : nullptr, 256);
        for (const std::vector<std::size_t>& order : orders) {
            team.run(static_cast<std::int64_t>(order.size()), [&](std::int64_t k, Poller* own) {
                thread_local std::vector<std::int64_t> r, q;
                r.resize(p);
                q.resize(p);
                step_to(order[static_cast<std::size_t>(k)], r, q);
                if (own) own->tick();
            });
            if (too_large) return std::nullopt;
        }
    }
    // Twice the bound: the binary64 bounds are within a factor 2 of their exact formulas.
    const double e = 2 * g_error[size - 1];
    if (!std::isfinite(e)) return std::nullopt;

    // G_s = s!·g'_s·2^(gamma·s - 2hS) in [lo, hi]: L·2^x and U·2^x.
    mpz_class Z, L, U;
    const Dyadic top = dyadic(g[size - 1].hi), rest = dyadic(g[size - 1].lo), d = dyadic(e);
    std::int64_t z = std::min(top.z, rest.z);
    mpz_mul_2exp(Z.get_mpz_t(), top.Z.get_mpz_t(), static_cast<mp_bitcnt_t>(top.z - z));
    mpz_mul_2exp(L.get_mpz_t(), rest.Z.get_mpz_t(), static_cast<mp_bitcnt_t>(rest.z - z));
    Z += L;
    const std::int64_t x = std::min(z, d.z);
    mpz_mul_2exp(Z.get_mpz_t(), Z.get_mpz_t(), static_cast<mp_bitcnt_t>(z - x));
    mpz_mul_2exp(L.get_mpz_t(), d.Z.get_mpz_t(), static_cast<mp_bitcnt_t>(d.z - x));
    U = Z + L;
    L = Z - L;
    std::int64_t shift = x;
    for (std::size_t j = 0; j < p; ++j) shift += (derivatives.gamma[j] - 2 * forms.h) * box.s[j];
    return decided_integer(std::move(L), std::move(U), shift, box, K);
}

std::optional<mpz_class> decided_integer(mpz_class L, mpz_class U, std::int64_t shift, const MultiIndexBox& box,
                                         std::int64_t K) {
    mpz_class factorial;
    for (const std::int64_t s_j : box.s) {
        mpz_fac_ui(factorial.get_mpz_t(), static_cast<unsigned long>(s_j));
        L *= factorial;
        U *= factorial;
    }
    const double low = round_to_binary64(L, shift + K, mpz_class(1));
    const double high = round_to_binary64(U, shift + K, mpz_class(1));
    if (std::memcmp(&low, &high, sizeof low) != 0) return std::nullopt;
    // The least integer of [lo, hi]; G_s is one, so there is one.
    if (shift >= 0)
        mpz_mul_2exp(L.get_mpz_t(), L.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    else
        mpz_cdiv_q_2exp(L.get_mpz_t(), L.get_mpz_t(), static_cast<mp_bitcnt_t>(-shift));
    return L;
}

}  // namespace mvnmoments
