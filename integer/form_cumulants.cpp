#include "integer/form_cumulants.hpp"

#include <cstddef>
#include <optional>

#include "core/schedule/parallel_for.hpp"

namespace mvnmoments {
namespace {

// out += X·Y for n-by-n column-major X and Y, skipping the zeros of X (the matrices of a
// problem often have many).
void add_product(mpz_class* out, const mpz_class* X, const mpz_class* Y, std::size_t n) {
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t a = 0; a < n; ++a) {
            const mpz_class& x = X[a + b * n];
            if (sgn(x) == 0) continue;
            for (std::size_t c = 0; c < n; ++c)
                mpz_addmul(out[a + c * n].get_mpz_t(), x.get_mpz_t(), Y[b + c * n].get_mpz_t());
        }
}

}  // namespace

MultiIndexBox::MultiIndexBox(std::span<const std::int64_t> exponents)
    : s(exponents.begin(), exponents.end()), stride(exponents.size()) {
    for (std::size_t j = 0; j < s.size(); ++j) {
        stride[j] = size;
        size *= s[j] + 1;
    }
}

MultiIndexLevels levels_below_top(const MultiIndexBox& box) {
    std::int64_t S = 0;
    for (const std::int64_t s_j : box.s) S += s_j;
    MultiIndexLevels levels;
    levels.level.resize(static_cast<std::size_t>(S));
    levels.position.resize(static_cast<std::size_t>(box.size));
    for (std::int64_t q = 0; q < box.size - 1; ++q) {  // box.size - 1 is s itself
        std::int64_t k = 0;
        for (std::size_t j = 0; j < box.s.size(); ++j) k += box.digit(q, j);
        std::vector<std::int64_t>& level = levels.level[static_cast<std::size_t>(k)];
        levels.position[static_cast<std::size_t>(q)] = level.size();
        level.push_back(q);
    }
    return levels;
}

Peel peel(const MultiIndexBox& box, std::int64_t next, std::vector<std::int64_t>& r) {
    const std::size_t p = box.s.size();
    Peel step;
    step.i = p;
    for (std::size_t j = 0; j < p; ++j) {
        r[j] = box.digit(next, j);
        if (r[j] > 0 && (step.i == p || r[j] < r[step.i])) step.i = j;
    }
    step.peeled = r[step.i]--;
    step.r_index = static_cast<std::size_t>(next - box.stride[step.i]);
    return step;
}

std::vector<mpz_class> cumulant_derivatives(const IntegerForms& forms, const MultiIndexBox& box, Poller* poller,
                                            int threads) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    const auto B_count = static_cast<std::size_t>(box.size);
    const std::vector<mpz_class>& M = forms.y.M;
    const std::vector<mpz_class>& u = forms.u;
    const auto d = static_cast<mp_bitcnt_t>(-2 * forms.h);
    const bool mean = !u.empty();

    // B_i = Ahat_i M, and with a mean the vectors Ahat_i u.
    std::vector<mpz_class> B(p * n2), Au(mean ? p * n : 0);
    for (std::size_t i = 0; i < p; ++i) {
        add_product(B.data() + i * n2, forms.A.data() + i * n2, M.data(), n);
        if (mean)
            for (std::size_t b = 0; b < n; ++b)
                for (std::size_t a = 0; a < n; ++a) Au[i * n + a] += forms.A[i * n2 + a + b * n] * u[b];
    }

    const MultiIndexLevels by_order = levels_below_top(box);
    const std::vector<std::vector<std::int64_t>>& levels = by_order.level;
    const std::vector<std::size_t>& position = by_order.position;

    std::vector<mpz_class> H(p * B_count);
    // z[q·p + j] = u'P_q Ahat_j u, from w_q' = u'P_q = sum_j w_(q-e_j)' B_j.
    std::vector<mpz_class> z(mean ? p * B_count : 0);
    std::vector<mpz_class> P_prev, P(n2), w_prev, w(mean ? n : 0);
    for (std::size_t a = 0; a < n; ++a) P[a + a * n] = 1;
    if (mean) w = u;
    mpz_class trace, nu;
    std::optional<WorkTeam> team;  // made for the first level of several matrices
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::vector<std::int64_t>& level = levels[k];
        if (k > 0) {
            P_prev.swap(P);
            w_prev.swap(w);
            P.assign(level.size() * n2, mpz_class(0));
            w.assign(mean ? level.size() * n : 0, mpz_class(0));
            // Each P_q into its own matrix: on the threads where there are several.
            auto piece = [&](std::int64_t index, Poller* own) {
                const auto l = static_cast<std::size_t>(index);
                const std::int64_t q = level[l];
                for (std::size_t j = 0; j < p; ++j) {
                    if (box.digit(q, j) == 0) continue;
                    const std::size_t from = position[static_cast<std::size_t>(q - box.stride[j])];
                    add_product(P.data() + l * n2, B.data() + j * n2, P_prev.data() + from * n2, n);
                    if (mean)
                        for (std::size_t c = 0; c < n; ++c)
                            for (std::size_t b = 0; b < n; ++b)
                                mpz_addmul(w[l * n + c].get_mpz_t(), w_prev[from * n + b].get_mpz_t(),
                                           B[j * n2 + b + c * n].get_mpz_t());
                    if (own && n >= 32) own->check_now();  // a product of large matrices is long
                }
            };
            if (threads != 1 && level.size() > 1) {
                if (!team) team.emplace(resolved_threads(threads, 1 << 30), poller ? &poller->watch() : nullptr, 1);
                team->run(static_cast<std::int64_t>(level.size()), piece);
            } else {
                for (std::size_t l = 0; l < level.size(); ++l) piece(static_cast<std::int64_t>(l), poller);
            }
        }
        for (std::size_t l = 0; l < level.size(); ++l) {
            const auto q = static_cast<std::size_t>(level[l]);
            if (mean)
                for (std::size_t j = 0; j < p; ++j)
                    for (std::size_t a = 0; a < n; ++a)
                        mpz_addmul(z[q * p + j].get_mpz_t(), w[l * n + a].get_mpz_t(), Au[j * n + a].get_mpz_t());
        }
        for (std::size_t l = 0; l < level.size(); ++l) {
            const std::int64_t q = level[l];
            const mpz_class* P_q = P.data() + l * n2;
            for (std::size_t i = 0; i < p; ++i) {
                const std::int64_t q_i = box.digit(q, i);
                if (q_i == box.s[i]) continue;
                trace = 0;
                for (std::size_t b = 0; b < n; ++b)
                    for (std::size_t a = 0; a < n; ++a)
                        mpz_addmul(trace.get_mpz_t(), B[i * n2 + a + b * n].get_mpz_t(), P_q[b + a * n].get_mpz_t());
                if (mean) {
                    // nu_(q+e_i) = sum_(j: (q+e_i)_j > 0) z[q + e_i - e_j, j]
                    const std::int64_t r = q + box.stride[i];
                    nu = 0;
                    for (std::size_t j = 0; j < p; ++j)
                        if (box.digit(r, j) > 0) nu += z[static_cast<std::size_t>(r - box.stride[j]) * p + j];
                    mpz_mul_2exp(trace.get_mpz_t(), trace.get_mpz_t(), d);
                    mpz_addmul_ui(trace.get_mpz_t(), nu.get_mpz_t(), static_cast<unsigned long>(q_i + 1));
                }
                mpz_mul_2exp(H[i * B_count + static_cast<std::size_t>(q)].get_mpz_t(), trace.get_mpz_t(),
                             static_cast<mp_bitcnt_t>(k) * (1 + d));
            }
            if (poller) poller->tick();
        }
    }
    return H;
}

}  // namespace mvnmoments
