#include "bench/baselines.hpp"

#include <cmath>
#include <map>

#include "core/arithmetic/binomial.hpp"
#include "core/contract/exponents.hpp"
#include "core/arithmetic/integer_power.hpp"
#include "core/walk/multi_index_walk.hpp"
#include "normal/half_index.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"

namespace mvnmoments::bench {
namespace {

// Done once before the loops, so that no conversion from double falls inside a term; for F =
// double it is a plain copy.
template <class F>
std::vector<F> widened(const std::vector<double>& x) {
    return std::vector<F>(x.begin(), x.end());
}

// The full mixed-radix range of v, one multi-index at a time.
bool next_index(std::vector<std::int64_t>& v, const std::vector<std::int64_t>& s) {
    // Counts like an odometer, last coordinate fastest: for s = (1, 2), (0, 2) is followed by (1,
    // 0). After the last index v is back at all zeros and the result is false, which ends the
    // do-while loops below. They start from zero, so the zero index is visited too.
    for (std::size_t k = v.size(); k-- > 0;) {
        if (v[k] < s[k]) {
            ++v[k];
            return true;
        }
        v[k] = 0;
    }
    return false;
}

// (-1)^(v_1 + ... + v_n) times the product of C(s_k, v_k), formed in integers so that rounding
// enters only on conversion to F. For s = (2, 3) and v = (1, 2) it is 2 * 3 = 6 with degree 3,
// hence -6.
Int128 signed_weight(const std::vector<std::int64_t>& v, const std::vector<std::int64_t>& s) {
    Int128 w = 1;
    std::int64_t degree = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        w *= *binomial(s[k], v[k]);
        degree += v[k];
    }
    return degree % 2 ? -w : w;
}

}  // namespace

std::vector<Move> record_walk(const std::vector<double>& e) {
    const std::vector<std::int64_t> s = round_exponents(e.data(), static_cast<std::int64_t>(e.size()));
    BasicMultiIndexWalk<std::int64_t> walk(s);
    std::vector<Move> moves;
    for (std::int64_t term = 0; term < walk.term_count(); ++term) {
        const std::int64_t weight = walk.weight();
        // The last term has a weight but no move after it. Its entry has count 0 on coordinate 0,
        // so a floor still does a full update there, whose result is never read; there is one
        // entry per term.
        if (term + 1 == walk.term_count()) {
            moves.push_back({0, 1, 0, weight});
            break;
        }
        const auto step = walk.advance();
        moves.push_back({step.coordinate, step.direction, step.count, weight});
    }
    return moves;
}

template <class F>
double zero_mean_floor(const std::vector<double>& sigma_in, const std::vector<double>& e,
                       const std::vector<Move>& moves) {
    const auto N = e.size();
    const std::vector<std::int64_t> s = round_exponents(e.data(), static_cast<std::int64_t>(N));
    std::int64_t S = 0;
    for (const auto s_k : s) S += s_k;
    const std::int64_t m = S / 2;
    const std::vector<F> sigma = widened<F>(sigma_in);
    const std::vector<F> g = half_exponents<F>(s);
    std::vector<F> h = g;
    // q holds half of h'Sigma h throughout, so the updates below need t and half the diagonal
    // entry, with no doubling.
    F q = quadratic_form(sigma.data(), h) * F(0.5), acc = F(0);
    for (const Move& move : moves) {
        acc = acc + static_cast<F>(move.weight) * integer_power(q, m);
        const auto b = static_cast<std::size_t>(move.coordinate);
        h[b] = g[b] - static_cast<F>(move.count);
        // The column product uses h after its change. With direction > 0 the old h was h + e_b, so
        // the old q was q + t + r and the new one is (q - t) - r; the other direction flips only
        // the sign of t. Taking t before h[b] is set would break both updates.
        const F t = dot_h(h.data(), sigma.data() + b * N, N);
        const F r = F(0.5) * sigma[b + b * N];
        q = move.direction > 0 ? (q - t) - r : (q + t) - r;
    }
    // The sum is returned without the division by m! that zero_mean_direct makes, so this value is
    // a measure of work and not the moment.
    return static_cast<double>(acc);
}

template <class F>
double with_mean_floor(const std::vector<double>& sigma_in, const std::vector<double>& mu_in,
                       const std::vector<double>& e, const std::vector<Move>& moves) {
    const auto N = e.size();
    const std::vector<std::int64_t> s = round_exponents(e.data(), static_cast<std::int64_t>(N));
    std::int64_t S = 0;
    for (const auto s_k : s) S += s_k;
    const std::vector<F> sigma = widened<F>(sigma_in), mu = widened<F>(mu_in);
    const std::vector<F> g = half_exponents<F>(s);
    std::vector<F> h = g;
    // Here q is the whole h'Sigma h, not its half as in zero_mean_floor, and m is h'mu; the
    // recurrence below expects them so.
    F q = quadratic_form(sigma.data(), h), m = dot_h(h.data(), mu.data(), N), acc = F(0);
    for (const Move& move : moves) {
        F before = F(1), last = m;
        // The coefficient of t^k in exp(m t + q t^2 / 2) obeys k p_k = q p_(k-2) + m p_(k-1), from
        // p_0 = 1 and p_1 = m. With q = 2, m = 3 and S = 2 it gives (2 + 9) / 2 = 5.5. The
        // divisions by k already carry the factorial, so no scaling follows the sum.
        for (std::int64_t k = 2; k <= S; ++k) {
            const F next = (q * before + m * last) / static_cast<F>(k);
            before = last;
            last = next;
        }
        acc = acc + static_cast<F>(move.weight) * last;
        const auto b = static_cast<std::size_t>(move.coordinate);
        h[b] = g[b] - static_cast<F>(move.count);
        const F t = dot_h(h.data(), sigma.data() + b * N, N);
        // As q is not halved, a move changes it by twice the column product and the full diagonal
        // entry, while m changes by mu[b] alone.
        const F two_t = t + t;
        if (move.direction > 0) {
            q = (q - two_t) - sigma[b + b * N];
            m = m - mu[b];
        } else {
            q = (q + two_t) - sigma[b + b * N];
            m = m + mu[b];
        }
    }
    return static_cast<double>(acc);
}

// Sums weight * (h'Sigma h / 2)^m with h = s/2 - v, then divides by m!. For n = 1, s = 2 and Sigma
// = 1 the terms are 0.5, 0 and 0.5, and their sum 1 is the variance. For odd S, v and s - v give
// the same q with opposite weights, so the terms cancel in pairs.
template <class F>
double zero_mean_direct(const std::vector<double>& sigma_in, const std::vector<double>& e, std::int64_t n) {
    const auto N = static_cast<std::size_t>(n);
    const std::vector<std::int64_t> s = round_exponents(e.data(), n);
    std::int64_t S = 0;
    for (const auto s_k : s) S += s_k;
    const std::int64_t m = S / 2;
    const std::vector<F> sigma = widened<F>(sigma_in);
    std::vector<std::int64_t> v(N, 0);
    std::vector<F> h(N);
    F acc = F(0);
    do {
        for (std::size_t j = 0; j < N; ++j) h[j] = F(0.5) * static_cast<F>(s[j]) - static_cast<F>(v[j]);
        const F q = quadratic_form(sigma.data(), h) * F(0.5);
        acc = acc + static_cast<F>(signed_weight(v, s)) * integer_power(q, m);
    } while (next_index(v, s));
    for (std::int64_t k = 2; k <= m; ++k) acc = acc / static_cast<F>(k);
    return static_cast<double>(acc);
}

// The same range of h as zero_mean_direct, with the recurrence of with_mean_floor as the term. For
// n = 1 and s = 2, h = 1 and h = -1 each give (Sigma + mu^2) / 2 and h = 0 gives nothing, so the
// sum is Sigma + mu^2.
template <class F>
double with_mean_direct(const std::vector<double>& mu_in, const std::vector<double>& sigma_in,
                        const std::vector<double>& e, std::int64_t n) {
    const auto N = static_cast<std::size_t>(n);
    const std::vector<std::int64_t> s = round_exponents(e.data(), n);
    std::int64_t S = 0;
    for (const auto s_k : s) S += s_k;
    const std::vector<F> sigma = widened<F>(sigma_in), mu = widened<F>(mu_in);
    std::vector<std::int64_t> v(N, 0);
    std::vector<F> h(N);
    F acc = F(0);
    do {
        for (std::size_t j = 0; j < N; ++j) h[j] = F(0.5) * static_cast<F>(s[j]) - static_cast<F>(v[j]);
        const F q = quadratic_form(sigma.data(), h), m = dot_h(h.data(), mu.data(), N);
        F before = F(1), last = m;
        for (std::int64_t k = 2; k <= S; ++k) {
            const F next = (q * before + m * last) / static_cast<F>(k);
            before = last;
            last = next;
        }
        acc = acc + static_cast<F>(signed_weight(v, s)) * last;
    } while (next_index(v, s));
    return static_cast<double>(acc);
}

double isserlis_moment(const std::vector<double>& mu, const std::vector<double>& sigma, const std::vector<double>& e,
                       std::int64_t n) {
    const auto N = static_cast<std::size_t>(n);
    const std::vector<std::int64_t> s = round_exponents(e.data(), n);
    // M[c] for every c <= s, at the mixed-radix index of c (last coordinate fastest).
    std::vector<std::size_t> stride(N);
    // For s = (2, 3) the strides are (4, 1) and the size is 12, so c = (1, 2) lies at 6. The table
    // grows as the product of the s_k + 1.
    std::size_t size = 1;
    for (std::size_t k = N; k-- > 0;) {
        stride[k] = size;
        size *= static_cast<std::size_t>(s[k] + 1);
    }
    std::vector<double> M(size);
    std::vector<std::int64_t> c(N, 0);
    std::size_t index = 0;
    do {
        index = 0;
        for (std::size_t k = 0; k < N; ++k) index += static_cast<std::size_t>(c[k]) * stride[k];
        std::size_t k = 0;
        while (k < N && c[k] == 0) ++k;
        if (k == N) {
            M[index] = 1.0;
            // In a do-while, continue goes to the condition, so next_index still advances c.
            continue;
        }
        const std::size_t rest = index - stride[k];  // c - e_k
        // Lowering an exponent gives a smaller index, and next_index visits indices in ascending
        // order, so each entry read here is already filled.
        double sum = mu[k] * M[rest];
        for (std::size_t j = 0; j < N; ++j) {
            // The derivative acts on what is left after one x_k is taken out, hence the lowered
            // count for j = k. A zero count is skipped, which also keeps the index from running
            // below the table. For n = 1 and c = 2 this adds Sigma * M[0] to mu * M[1].
            const std::int64_t cj = c[j] - (j == k ? 1 : 0);
            if (cj > 0) sum += static_cast<double>(cj) * sigma[k + j * N] * M[rest - stride[j]];
        }
        M[index] = sum;
    } while (next_index(c, s));
    return M[size - 1];
}

Quad eigen_recursion(const std::vector<double>& eigenvalues, const std::vector<double>& c, const double* mu,
                     std::int64_t k, EigenStepWorkspace& workspace) {
    // The step takes its eigenvalues from the workspace, so they are put back on each call. The
    // copy does not resize: the workspace must already have room for them.
    std::copy(eigenvalues.begin(), eigenvalues.end(), workspace.eigenvalues.begin());
    return scaled_moment_from_eigenvalues(k, c.data(), mu, static_cast<std::int64_t>(eigenvalues.size()), workspace);
}

double form_direct(const std::vector<double>& a, const double* mu, const std::vector<double>& e, std::int64_t n,
                   std::int64_t p) {
    const auto n2 = static_cast<std::size_t>(n * n);
    const std::vector<std::int64_t> s = round_exponents(e.data(), p);
    std::int64_t S = 0;
    for (const auto s_k : s) S += s_k;
    std::vector<std::int64_t> v(static_cast<std::size_t>(p), 0);
    std::vector<double> c(n2);
    Quad acc = Quad(0);
    do {
        // The combined matrix is the sum of (s_i - 2 v_i) A_i, twice the s/2 - v of the normal
        // sums, which keeps the factors integers: s_i = 2 gives 2, 0 and -2. Matrix i starts at i
        // * n2 in a.
        for (std::size_t r = 0; r < n2; ++r) {
            c[r] = 0.0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(p); ++i)
                c[r] = c[r] + static_cast<double>(s[i] - 2 * v[i]) * a[r + i * n2];
        }
        const Quad d = mu ? form_moment_coefficient_with_mean(S, c.data(), mu, n)
                          : form_moment_coefficient(S, c.data(), n);
        acc = acc + to_quad(signed_weight(v, s)) * d;
    } while (next_index(v, s));
    return to_double(acc);
}

// The template bodies are visible only here, so a caller can link against just these two types,
// double and Quad.
template double zero_mean_floor<double>(const std::vector<double>&, const std::vector<double>&,
                                        const std::vector<Move>&);
template double zero_mean_floor<Quad>(const std::vector<double>&, const std::vector<double>&, const std::vector<Move>&);
template double with_mean_floor<double>(const std::vector<double>&, const std::vector<double>&,
                                        const std::vector<double>&, const std::vector<Move>&);
template double with_mean_floor<Quad>(const std::vector<double>&, const std::vector<double>&,
                                      const std::vector<double>&, const std::vector<Move>&);
template double zero_mean_direct<double>(const std::vector<double>&, const std::vector<double>&, std::int64_t);
template double zero_mean_direct<Quad>(const std::vector<double>&, const std::vector<double>&, std::int64_t);
template double with_mean_direct<double>(const std::vector<double>&, const std::vector<double>&,
                                         const std::vector<double>&, std::int64_t);
template double with_mean_direct<Quad>(const std::vector<double>&, const std::vector<double>&,
                                       const std::vector<double>&, std::int64_t);

}  // namespace mvnmoments::bench
