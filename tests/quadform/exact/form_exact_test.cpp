// The correctly rounded moments of quadratic forms: every case of the exact reference corpus
// (rational arithmetic in tests/reference, by another route) bit for bit, the closed forms
// of the first cumulants on small integer inputs, whose moments binary64 holds exactly, and
// moments at and near halfway points, where the certified evaluation must leave the rounding
// to the integers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/contract/error.hpp"
#include "core/arithmetic/exact_rounding.hpp"
#include "integer/form_cumulants.hpp"
#include "quadform/certified/form_cumulants_bounded.hpp"
#include "quadform/certified/form_moment_certified.hpp"
#include "quadform/certified/form_moment_folded.hpp"
#include "quadform/exact/form_product_moment_exact.hpp"
#include "integer/integer_forms.hpp"
#include "tests/expect_error.hpp"

namespace mvnmoments {
namespace {

using testing::expect_error;
using Vector = std::vector<double>;

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// mu and sigma empty: a zero mean, the identity.
double exact(const Vector& a, const Vector& mu, const Vector& sigma, const Vector& e, std::int64_t n) {
    return form_product_moment_exact(a.data(), mu.empty() ? nullptr : mu.data(), sigma.empty() ? nullptr : sigma.data(),
                                     e.data(), n, static_cast<std::int64_t>(e.size()));
}

// A list of rows as a column-major matrix.
void append_columns(const nlohmann::json& rows, Vector& out) {
    const std::size_t n = rows.size();
    const std::size_t base = out.size();
    out.resize(base + n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) out[base + i + j * n] = rows[i][j].get<double>();
}

TEST(FormExactMoment, EveryCorpusCaseBitForBit) {
    std::ifstream file(MVNMOMENTS_FORM_CORPUS);
    ASSERT_TRUE(file) << MVNMOMENTS_FORM_CORPUS;
    const nlohmann::json corpus = nlohmann::json::parse(file);
    ASSERT_GT(corpus.size(), 300u);
    int checked = 0;
    for (const nlohmann::json& c : corpus) {
        Vector a, mu, sigma, e;
        for (const nlohmann::json& matrix : c["a"]) append_columns(matrix, a);
        if (!c["sigma"].is_null()) append_columns(c["sigma"], sigma);
        if (!c["mu"].is_null()) mu = c["mu"].get<Vector>();
        e = c["exponents"].get<Vector>();
        const auto n = static_cast<std::int64_t>(c["a"][0].size());
        const std::uint64_t expected = std::stoull(c["exact_hex"].get<std::string>(), nullptr, 16);
        const double m = exact(a, mu, sigma, e, n);
        // An exact zero is written +0; either sign is the zero.
        if (expected == 0 && m == 0) continue;
        EXPECT_EQ(bits_of(m), expected) << c["class"] << " " << c["exponents"] << ": " << m << " for " << c["exact"];
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

// A corpus case as integer forms of the matrices with positive exponents s; nothing where none
// has one or an input is not finite.
struct CorpusForms {
    IntegerForms forms;
    std::vector<std::int64_t> s;
};

std::optional<CorpusForms> corpus_forms(const nlohmann::json& c) {
    Vector a, mu, sigma;
    for (const nlohmann::json& matrix : c["a"]) append_columns(matrix, a);
    if (!c["sigma"].is_null()) append_columns(c["sigma"], sigma);
    if (!c["mu"].is_null()) mu = c["mu"].get<Vector>();
    const auto n = static_cast<std::int64_t>(c["a"][0].size());
    std::vector<std::size_t> matrices;
    CorpusForms read;
    for (std::size_t i = 0; i < c["exponents"].size(); ++i) {
        const auto s_i = static_cast<std::int64_t>(c["exponents"][i].get<double>());
        if (s_i == 0) continue;
        matrices.push_back(i);
        read.s.push_back(s_i);
    }
    const double* m = mu.empty() ? nullptr : mu.data();
    const double* S = sigma.empty() ? nullptr : sigma.data();
    if (read.s.empty() || !forms_finite(a.data(), m, S, n, matrices)) return std::nullopt;
    read.forms = integer_forms(a.data(), m, S, n, matrices);
    return read;
}

// The certified rungs alone: wherever one decides a corpus case, its integer rounds to the exact
// moment's bits. The fallback to the integers would hide an unsound bound from the test above.
TEST(FormExactMoment, EveryCertifiedDecisionOnTheCorpusIsRight) {
    std::ifstream file(MVNMOMENTS_FORM_CORPUS);
    ASSERT_TRUE(file) << MVNMOMENTS_FORM_CORPUS;
    const nlohmann::json corpus = nlohmann::json::parse(file);
    int decided = 0, declined = 0, aligned = 0, wide = 0, from_exact = 0, folded = 0;
    for (const nlohmann::json& c : corpus) {
        const std::optional<CorpusForms> read = corpus_forms(c);
        if (!read) continue;
        const IntegerForms& forms = read->forms;
        const std::vector<std::int64_t>& s = read->s;
        std::int64_t K = 0;
        for (std::size_t i = 0; i < s.size(); ++i) K += (forms.g[i] + 2 * forms.h) * s[i];
        const MultiIndexBox box(s);
        const std::uint64_t expected = std::stoull(c["exact_hex"].get<std::string>(), nullptr, 16);
        const auto check = [&](const mpz_class& N, const char* rung) {
            const double m = round_to_binary64(N, K, mpz_class(1));
            if (expected == 0 && m == 0) return;
            EXPECT_EQ(bits_of(m), expected)
                << rung << " " << c["class"] << " " << c["exponents"] << ": " << m << " for " << c["exact"];
        };
        if (const std::optional<mpz_class> N = certified_moment_integer(forms, box, K, nullptr)) {
            ++decided;
            if (c["class"] == "sigma-aligned-small-eigenvalue") ++aligned;
            check(*N, "fixed point");
        } else {
            ++declined;
        }
        // The moments' own recursion, which runs first where it applies.
        if (const std::optional<mpz_class> N = folded_moment_integer(forms, box, K, nullptr)) {
            ++folded;
            check(*N, "moments' recursion");
        }
        // The second rung, with matrices of 220 bits, and the third, from the exact derivatives,
        // on every case.
        if (const std::optional<mpz_class> N = certified_moment_integer(forms, box, K, nullptr, 1, true)) {
            ++wide;
            check(*N, "220 bits");
        }
        const std::vector<mpz_class> H = cumulant_derivatives(forms, box, nullptr);
        if (const std::optional<mpz_class> N = moment_integer_from_exact_derivatives(H, forms, box, K, nullptr)) {
            ++from_exact;
            check(*N, "exact derivatives");
        }
    }
    // Most cases are decided here, so that the check means something.
    EXPECT_GT(decided, 2 * declined);
    EXPECT_GT(wide, decided);
    EXPECT_GT(from_exact, decided);
    EXPECT_GT(folded, declined);
    std::printf(
        "certified route: %d corpus cases decided (%d of the aligned class), %d declined; %d decided with "
        "220-bit matrices, %d from the exact derivatives, %d by the moments' own recursion\n",
        decided, aligned, declined, wide, from_exact, folded);
}

// Threads share out the matrices of each level, in the certified route and in the integers:
// every count gives the bits of the sequential call, and the integers' derivatives are the
// same integers. The matrices are large enough for their levels to be shared.
TEST(FormExactMoment, ThreadsGiveTheSameIntegers) {
    const std::int64_t n = 40;
    Vector a(static_cast<std::size_t>(2 * n * n));
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(static_cast<std::int64_t>(state >> 40) - (std::int64_t{1} << 23)) * 0x1p-20;
    };
    for (std::int64_t k = 0; k < 2; ++k)
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t i = 0; i <= j; ++i)
                a[static_cast<std::size_t>(k * n * n + i + j * n)] =
                    a[static_cast<std::size_t>(k * n * n + j + i * n)] = next();
    Vector mu(static_cast<std::size_t>(n));
    for (double& m : mu) m = next();
    const Vector e = {6, 7};
    for (const bool with_mean : {false, true}) {
        const double* m = with_mean ? mu.data() : nullptr;
        const double sequential = form_product_moment_exact(a.data(), m, nullptr, e.data(), n, 2);
        for (const int threads : {1, 3, 8}) {
            EvaluationOptions options;
            options.threads = threads;
            EXPECT_EQ(bits_of(form_product_moment_exact(a.data(), m, nullptr, e.data(), n, 2, options)),
                      bits_of(sequential))
                << threads;
        }
        const std::vector<std::size_t> matrices = {0, 1};
        const IntegerForms forms = integer_forms(a.data(), m, nullptr, n, matrices);
        const std::vector<std::int64_t> s = {3, 3};
        const MultiIndexBox box(s);
        EXPECT_EQ(cumulant_derivatives(forms, box, nullptr, 5), cumulant_derivatives(forms, box, nullptr, 1));
        // The moments' own recursion: its integer, or its refusal, alike for every count.
        const MultiIndexBox whole(std::vector<std::int64_t>{6, 7});
        const std::optional<mpz_class> folded = folded_moment_integer(forms, whole, 0, nullptr, 1);
        for (const int threads : {3, 8})
            EXPECT_EQ(folded_moment_integer(forms, whole, 0, nullptr, threads), folded) << threads;
    }
    // A large box of small matrices: the exponential recursion's orders are shared out.
    const Vector small = {0.75, -0.25, -0.25, 0.5, 0.5, 0.125, 0.125, -1, 1, 0.375, 0.375, 0.25};
    const Vector e3 = {14, 14, 14};
    const double sequential = form_product_moment_exact(small.data(), mu.data(), nullptr, e3.data(), 2, 3);
    for (const int threads : {2, 7}) {
        EvaluationOptions options;
        options.threads = threads;
        EXPECT_EQ(bits_of(form_product_moment_exact(small.data(), mu.data(), nullptr, e3.data(), 2, 3, options)),
                  bits_of(sequential))
            << threads;
    }
}

// The exact value of a finite binary128 (its IEEE layout).
mpq_class exact_value(Quad x) {
    std::uint64_t word[2];
    std::memcpy(word, &x, sizeof word);
    const std::uint64_t high = word[1], low = word[0];
    const bool negative = high >> 63;
    const int biased = static_cast<int>((high >> 48) & 0x7fff);
    mpz_class significand(static_cast<unsigned long>(high & ((std::uint64_t{1} << 48) - 1)));
    significand <<= 64;
    significand += static_cast<unsigned long>(low);
    if (biased != 0) significand += mpz_class(1) << 112;
    const long power = (biased == 0 ? 1 : biased) - 16383 - 112;
    mpq_class value(significand);
    if (power >= 0)
        mpq_mul_2exp(value.get_mpq_t(), value.get_mpq_t(), static_cast<mp_bitcnt_t>(power));
    else
        mpq_div_2exp(value.get_mpq_t(), value.get_mpq_t(), static_cast<mp_bitcnt_t>(-power));
    return negative ? mpq_class(-value) : value;
}

// Every derivative of the certified rungs (110 and 220 bits) holds the exact one within its
// bound, on the corpus cases of small boxes: the integers' derivatives, scaled alike, against
// the binary128 value and its bound in exact rationals. A bound that leaves out the matrices'
// carried errors fails here even where the decisions stay right.
TEST(FormExactMoment, EveryCertifiedDerivativeIsWithinItsBound) {
    std::ifstream file(MVNMOMENTS_FORM_CORPUS);
    ASSERT_TRUE(file) << MVNMOMENTS_FORM_CORPUS;
    const nlohmann::json corpus = nlohmann::json::parse(file);
    int checked = 0;
    for (const nlohmann::json& c : corpus) {
        const std::optional<CorpusForms> read = corpus_forms(c);
        if (!read) continue;
        const IntegerForms& forms = read->forms;
        const std::vector<std::int64_t>& s = read->s;
        const MultiIndexBox box(s);
        if (box.size > 400) continue;
        const std::vector<mpz_class> H = cumulant_derivatives(forms, box, nullptr);
        const auto size = static_cast<std::size_t>(box.size);
        for (const bool wide : {false, true}) {
            const std::optional<BoundedDerivatives> D = bounded_cumulant_derivatives(forms, box, nullptr, 1, wide);
            if (!D) continue;
            for (std::size_t i = 0; i < s.size(); ++i)
                for (std::size_t q = 0; q < size; ++q) {
                    if (box.digit(static_cast<std::int64_t>(q), i) == box.s[i]) continue;
                    // D'_i[q] = H_i[q]·2^(2h(|q|+1) - gamma·(q + e_i)).
                    std::int64_t power = -D->gamma[i], order = 1;
                    for (std::size_t j = 0; j < s.size(); ++j) {
                        const std::int64_t q_j = box.digit(static_cast<std::int64_t>(q), j);
                        power -= D->gamma[j] * q_j;
                        order += q_j;
                    }
                    power += 2 * forms.h * order;
                    mpq_class exact(H[i * size + q]);
                    if (power >= 0)
                        mpq_mul_2exp(exact.get_mpq_t(), exact.get_mpq_t(), static_cast<mp_bitcnt_t>(power));
                    else
                        mpq_div_2exp(exact.get_mpq_t(), exact.get_mpq_t(), static_cast<mp_bitcnt_t>(-power));
                    const Bounded& d = D->D[i * size + q];
                    const mpq_class error = abs(exact_value(d.v) - exact);
                    EXPECT_LE(error, mpq_class(d.e)) << c["class"] << " " << c["exponents"] << " wide " << wide
                                                     << " derivative " << i << " at " << q;
                    ++checked;
                }
        }
    }
    EXPECT_GT(checked, 5000);
}

// x·2^k exactly.
mpq_class times_power(mpq_class x, std::int64_t k) {
    if (k >= 0)
        mpq_mul_2exp(x.get_mpq_t(), x.get_mpq_t(), static_cast<mp_bitcnt_t>(k));
    else
        mpq_div_2exp(x.get_mpq_t(), x.get_mpq_t(), static_cast<mp_bitcnt_t>(-k));
    return x;
}

// Every moment of the moments' own recursion holds the exact one within its bound, on the
// corpus cases of small boxes: d_r = E[prod (y'Ahat_i y)^r_i] / r! in exact rationals from the
// integers' cumulant derivatives by the exponential recursion, r_i d_r = sum_(q <= r - e_i)
// [t^q](dK/dt_i) d_(r-e_i-q), against each d^ and its bound.
TEST(FormExactMoment, EveryMomentOfTheMomentsRecursionIsWithinItsBound) {
    int checked = 0;
    const auto check = [&](const IntegerForms& forms, const std::vector<std::int64_t>& s, const std::string& label) {
        const MultiIndexBox box(s);
        std::vector<FoldedMoment> moments;
        folded_moment_integer(forms, box, 0, nullptr, 1, &moments);
        const std::vector<mpz_class> H = cumulant_derivatives(forms, box, nullptr);
        const auto size = static_cast<std::size_t>(box.size);
        const std::size_t p = s.size();
        std::vector<mpq_class> d(size);
        d[0] = 1;
        for (std::int64_t r = 1; r < box.size; ++r) {
            std::size_t i = 0;
            while (box.digit(r, i) == 0) ++i;
            const std::int64_t below = r - box.stride[i];
            mpq_class sum;
            for (std::int64_t q = 0; q <= below; ++q) {
                bool inside = true;
                std::int64_t order = 0;
                for (std::size_t j = 0; j < p; ++j) {
                    inside = inside && box.digit(q, j) <= box.digit(below, j);
                    order += box.digit(q, j);
                }
                if (!inside) continue;
                // The integers carry 2^(-2h(|q|+1)).
                sum += times_power(mpq_class(H[i * size + static_cast<std::size_t>(q)]), 2 * forms.h * (order + 1)) *
                       d[static_cast<std::size_t>(below - q)];
            }
            d[static_cast<std::size_t>(r)] = sum / box.digit(r, i);
        }
        for (const FoldedMoment& m : moments) {
            const mpq_class error = abs(times_power(mpq_class(m.d), m.power) - d[static_cast<std::size_t>(m.q)]);
            EXPECT_LE(error, times_power(mpq_class(m.error), m.power)) << label << " at " << m.q;
            ++checked;
        }
    };
    std::ifstream file(MVNMOMENTS_FORM_CORPUS);
    ASSERT_TRUE(file) << MVNMOMENTS_FORM_CORPUS;
    const nlohmann::json corpus = nlohmann::json::parse(file);
    for (const nlohmann::json& c : corpus) {
        const std::optional<CorpusForms> read = corpus_forms(c);
        if (read && MultiIndexBox(read->s).size <= 400)
            check(read->forms, read->s, c["class"].get<std::string>() + " " + c["exponents"].dump());
    }
    // Longer recursions with a covariance, where the bounds in the covariance's norm are the
    // smaller: Sigma = L L' + I/8 with one column of L scaled by 2^-8, random forms.
    std::uint64_t state = 2718281828;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(static_cast<std::int64_t>(state >> 40) - (std::int64_t{1} << 23)) * 0x1p-23;
    };
    for (const std::int64_t n : {2, 3, 3}) {
        const auto m = static_cast<std::size_t>(n);
        Vector L(m * m), sigma(m * m), a(2 * m * m), mu(m);
        for (double& x : L) x = next();
        for (std::size_t i = 0; i < m; ++i) L[i] *= 0x1p-8;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) {
                double t = i == j ? 0.125 : 0;
                for (std::size_t k = 0; k < m; ++k) t += L[i + k * m] * L[j + k * m];
                sigma[i + j * m] = t;
            }
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t i = 0; i <= j; ++i) a[k * m * m + i + j * m] = a[k * m * m + j + i * m] = next();
        for (double& x : mu) x = next();
        const std::vector<std::size_t> matrices = {0, 1};
        for (const bool with_mean : {false, true}) {
            const IntegerForms forms = integer_forms(a.data(), with_mean ? mu.data() : nullptr, sigma.data(), n,
                                                     matrices);
            check(forms, {9, 9}, "covariance, n = " + std::to_string(n) + (with_mean ? ", a mean" : ""));
        }
    }
    EXPECT_GT(checked, 3500);
}

// n = 2 and 3, small integers: every moment below is an integer binary64 holds exactly.
struct SmallCase {
    std::int64_t n;
    Vector A, B, mu, sigma;  // mu, sigma empty: zero, identity
};

const std::vector<SmallCase> small_cases = {
    {2, {1, 2, 2, 3}, {0, 1, 1, -2}, {}, {}},
    {2, {1, 2, 2, 3}, {0, 1, 1, -2}, {1, -1}, {}},
    {2, {1, 2, 2, 3}, {0, 1, 1, -2}, {}, {2, 1, 1, 1}},
    {2, {1, 2, 2, 3}, {0, 1, 1, -2}, {1, -1}, {2, 1, 1, 1}},
    {3, {2, 0, 1, 0, -1, 1, 1, 1, 0}, {1, 1, 0, 1, 0, 2, 0, 2, 1}, {2, 0, -1}, {3, 1, 0, 1, 2, 1, 0, 1, 1}},
    {3, {2, 0, 1, 0, -1, 1, 1, 1, 0}, {1, 1, 0, 1, 0, 2, 0, 2, 1}, {0, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
};

Vector product(const Vector& X, const Vector& Y, std::int64_t n) {
    Vector Z(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t k = 0; k < n; ++k) Z[i + j * n] += X[i + k * n] * Y[k + j * n];
    return Z;
}

double trace(const Vector& X, std::int64_t n) {
    double t = 0;
    for (std::int64_t i = 0; i < n; ++i) t += X[i + i * n];
    return t;
}

// mu'X mu (0 without a mean).
double quadratic(const Vector& X, const Vector& mu, std::int64_t n) {
    double q = 0;
    for (std::size_t i = 0; i < mu.size(); ++i)
        for (std::size_t j = 0; j < mu.size(); ++j) q += mu[i] * X[i + j * static_cast<std::size_t>(n)] * mu[j];
    return q;
}

TEST(FormExactMoment, FirstCumulantsOfOneAndTwoForms) {
    for (const SmallCase& c : small_cases) {
        const std::int64_t n = c.n;
        Vector sigma = c.sigma;
        if (sigma.empty()) {
            sigma.assign(static_cast<std::size_t>(n * n), 0.0);
            for (std::int64_t i = 0; i < n; ++i) sigma[i + i * n] = 1;
        }
        const Vector AS = product(c.A, sigma, n), BS = product(c.B, sigma, n);
        // kappa_1 = tr(A S) + mu'A mu, kappa_2 = 2 tr((A S)^2) + 4 mu'A S A mu,
        // kappa_3 = 8 tr((A S)^3) + 24 mu'(A S)^2 A mu, Cov = 2 tr(A S B S) + 4 mu'A S B mu.
        const double k1 = trace(AS, n) + quadratic(c.A, c.mu, n);
        const double l1 = trace(BS, n) + quadratic(c.B, c.mu, n);
        const double k2 = 2 * trace(product(AS, AS, n), n) + 4 * quadratic(product(AS, c.A, n), c.mu, n);
        const double k3 = 8 * trace(product(AS, product(AS, AS, n), n), n) +
                          24 * quadratic(product(AS, product(AS, c.A, n), n), c.mu, n);
        const double cov = 2 * trace(product(AS, BS, n), n) + 4 * quadratic(product(AS, c.B, n), c.mu, n);
        const Vector AB = [&] {
            Vector both = c.A;
            both.insert(both.end(), c.B.begin(), c.B.end());
            return both;
        }();
        SCOPED_TRACE("n = " + std::to_string(n) + (c.mu.empty() ? "" : ", with a mean") +
                     (c.sigma.empty() ? "" : ", with a covariance"));
        EXPECT_EQ(exact(c.A, c.mu, c.sigma, {1}, n), k1);
        EXPECT_EQ(exact(c.A, c.mu, c.sigma, {2}, n), k2 + k1 * k1);
        EXPECT_EQ(exact(c.A, c.mu, c.sigma, {3}, n), k3 + 3 * k2 * k1 + k1 * k1 * k1);
        EXPECT_EQ(exact(AB, c.mu, c.sigma, {1, 1}, n), cov + k1 * l1);
        EXPECT_EQ(exact(AB, c.mu, c.sigma, {0, 1}, n), l1);
    }
}

TEST(FormExactMoment, ChiSquareMoments) {
    // x'x for x ~ N(0, I_n) is chi-square with n degrees of freedom:
    // E[(x'x)^k] = n (n + 2) ··· (n + 2k - 2); split as (x'x)^k = (x'x)^j (x'x)^(k-j) too.
    for (const std::int64_t n : {1, 3, 6}) {
        Vector I(static_cast<std::size_t>(n * n), 0.0);
        for (std::int64_t i = 0; i < n; ++i) I[i + i * n] = 1;
        Vector II = I;
        II.insert(II.end(), I.begin(), I.end());
        double expected = 1;
        for (std::int64_t k = 1; k <= 12; ++k) {
            expected *= static_cast<double>(n + 2 * k - 2);
            EXPECT_EQ(exact(I, {}, {}, {static_cast<double>(k)}, n), expected) << n << " " << k;
            EXPECT_EQ(exact(II, {}, {}, {static_cast<double>(k / 2), static_cast<double>(k - k / 2)}, n), expected);
        }
    }
}

// Diagonal forms of x ~ N(mu, I) whose moments, by the closed forms E[x'Ax] = tr A + mu'A mu,
// E[(x'Ax)^2] = 2 tr A^2 + (tr A)^2 and E[(x'Ax)(x'Bx)] = tr A tr B + 2 tr AB (mu = 0), lie on
// or just beside a halfway point between two binary64 values.
struct HalfwayCase {
    Vector A, B, mu;  // diagonals; B empty: one form
    Vector e;
    double expected;
    // Exactly halfway no bound can decide, and the integers must; 2^-70 away any sound bound
    // does; 2^-105 away it may or may not.
    enum { declines, decides, either } certified;
};

const std::vector<HalfwayCase> halfway_cases = {
    {{1, 0x1p-53}, {}, {}, {1}, 1.0, HalfwayCase::declines},                               // 1 + 2^-53, to even
    {{1, 0x3p-53}, {}, {}, {1}, 0x1.0000000000002p0, HalfwayCase::declines},               // 1 + 3·2^-53, to even
    {{1, 0x1p-53, 0x1p-70}, {}, {}, {1}, 0x1.0000000000001p0, HalfwayCase::decides},       // 2^-70 above
    {{1, 0x1p-53}, {}, {}, {2}, 0x1.8000000000001p1, HalfwayCase::either},                 // 3 + 2^-52 + 3·2^-106
    {{1, 0x1p-53}, {1, 1}, {}, {1, 1}, 4.0, HalfwayCase::declines},                        // 4 + 2^-51, to even
    {{1, 0x1p-54}, {}, {0, 1}, {1}, 1.0, HalfwayCase::declines},                           // 1 + 2^-54 + 2^-54
    {{1, 0x1p-54 + 0x1p-80}, {}, {0, 1}, {1}, 0x1.0000000000001p0, HalfwayCase::decides},  // 2^-79 above
};

TEST(FormExactMoment, CertifiedRoundingLeavesHalfwayPointsToTheIntegers) {
    for (const HalfwayCase& c : halfway_cases) {
        const auto n = static_cast<std::int64_t>(c.A.size());
        const auto p = static_cast<std::int64_t>(c.e.size());
        Vector a(static_cast<std::size_t>(n * n * p), 0.0);
        for (std::int64_t k = 0; k < n; ++k) {
            a[static_cast<std::size_t>(k + k * n)] = c.A[static_cast<std::size_t>(k)];
            if (p == 2) a[static_cast<std::size_t>(n * n + k + k * n)] = c.B[static_cast<std::size_t>(k)];
        }
        EXPECT_EQ(bits_of(exact(a, c.mu, {}, c.e, n)), bits_of(c.expected)) << c.expected;

        // The certified evaluation alone: E = G_s·2^K with K = sum g_i s_i + 2hS.
        const std::vector<std::size_t> matrices = p == 2 ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{0};
        const IntegerForms forms = integer_forms(a.data(), c.mu.empty() ? nullptr : c.mu.data(), nullptr, n, matrices);
        std::vector<std::int64_t> s;
        std::int64_t K = 0;
        for (std::size_t i = 0; i < c.e.size(); ++i) {
            s.push_back(static_cast<std::int64_t>(c.e[i]));
            K += (forms.g[i] + 2 * forms.h) * s.back();
        }
        const std::optional<mpz_class> N = certified_moment_integer(forms, MultiIndexBox(s), K, nullptr);
        if (c.certified != HalfwayCase::either) {
            EXPECT_EQ(N.has_value(), c.certified == HalfwayCase::decides) << c.expected;
        }
        if (N) {
            EXPECT_EQ(bits_of(round_to_binary64(*N, K, mpz_class(1))), bits_of(c.expected)) << c.expected;
        }
    }
}

TEST(FormExactMoment, TakesTheSymmetricPartsExactly) {
    // Only (A + A')/2 and (Sigma + Sigma')/2 enter.
    const Vector A = {1, 0.125, 0.625, -2}, A_symmetric = {1, 0.375, 0.375, -2};
    const Vector sigma = {2, 0.25, 0.75, 1}, sigma_symmetric = {2, 0.5, 0.5, 1};
    const Vector mu = {0.3, -1};
    for (const double s : {1.0, 2.0, 5.0}) {
        EXPECT_EQ(bits_of(exact(A, mu, sigma, {s}, 2)), bits_of(exact(A_symmetric, mu, sigma_symmetric, {s}, 2)));
        EXPECT_EQ(bits_of(exact(A, {}, sigma, {s}, 2)), bits_of(exact(A_symmetric, {}, sigma_symmetric, {s}, 2)));
    }
    // A = [0 1; b 0], x ~ N(0, I): E[(x'Ax)^2] = 2 tr(((A + A')/2)^2) = (1 + b)^2. For b = 2^-53
    // the half sum (1 + b)/2 is no binary64 (rounded, it is 1/2 and the moment 1).
    const double b = 0x1p-53;
    EXPECT_EQ(exact({0, b, 1, 0}, {}, {}, {2}, 2), 1 + 0x1p-52);
}

TEST(FormExactMoment, SpecialInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
    const Vector A = {1, 2, 2, 3};
    EXPECT_EQ(exact(A, {}, {}, {0}, 2), 1.0);
    EXPECT_EQ(form_product_moment_exact(nullptr, nullptr, nullptr, nullptr, 2, 0), 1.0);
    EXPECT_TRUE(std::isnan(exact({1, nan, nan, 3}, {}, {}, {2}, 2)));
    EXPECT_TRUE(std::isnan(exact(A, {inf, 0}, {}, {1}, 2)));
    EXPECT_TRUE(std::isnan(exact(A, {}, {1, 0, 0, nan}, {1}, 2)));
    // A matrix whose exponent is 0 is not read.
    EXPECT_EQ(exact({1, 2, 2, 3, nan, nan, nan, nan}, {}, {}, {1, 0}, 2), 4.0);
    // Exponents are rounded, halves away from zero: 1.5 is 2.
    EXPECT_EQ(exact(A, {}, {}, {1.5}, 2), exact(A, {}, {}, {2}, 2));
    // The zero matrix, and a zero covariance with a mean (x = mu): (mu'A mu)^s.
    EXPECT_EQ(bits_of(exact({0, 0, 0, 0}, {}, {}, {3}, 2)), 0u);
    EXPECT_EQ(exact(A, {1, 1}, {0, 0, 0, 0}, {3}, 2), 512.0);
}

// Moments certain to be ±Inf, ±0 or an exact zero, decided when the problem is made (no terms
// to sum), and moments beside those thresholds or of indefinite forms, which keep the sums.
// For A = a·I_n and x ~ N(0, I_n), E[(a|x|^2)^s] = a^s 2^s Gamma(n/2 + s)/Gamma(n/2); for n = 1
// that is a^s (2s - 1)!!.
struct CertainCase {
    const char* name;
    Vector a, mu, sigma, e;  // a: the p matrices; mu, sigma empty: a zero mean, the identity
    std::int64_t n;
    double expected;
    bool decided;
    double scale = 0;  // a·I_n with one exponent: the scale a, whose closed form is checked too
};

Vector scaled_identity(double a, std::int64_t n) {
    Vector A(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 0; i < n; ++i) A[static_cast<std::size_t>(i + i * n)] = a;
    return A;
}

Vector joined(const Vector& A, const Vector& B) {
    Vector out = A;
    out.insert(out.end(), B.begin(), B.end());
    return out;
}

const double inf = HUGE_VAL;
const std::vector<CertainCase> certain_cases = {
    // a·I_n: log2 of the closed form far beyond 1024 or below -1075.
    {"chi-square of order 3000", {1}, {}, {}, {3000}, 1, inf, true, 1},
    {"chi-square of order 1e4", {1}, {}, {}, {1e4}, 1, inf, true, 1},
    {"eye(3) to 1e8", scaled_identity(1, 3), {}, {}, {1e8}, 3, inf, true, 1},
    {"eye(3) to 9e18", scaled_identity(1, 3), {}, {}, {9e18}, 3, inf, true, 1},
    {"1e300 to the 4th", {1e300}, {}, {}, {4}, 1, inf, true, 1e300},
    {"-I_2 to an even order", scaled_identity(-1, 2), {}, {}, {1000}, 2, inf, true, -1},
    {"-I_2 to an odd order", scaled_identity(-1, 2), {}, {}, {1001}, 2, -inf, true, -1},
    {"2^-600 squared", {0x1p-600}, {}, {}, {2}, 1, 0.0, true, 0x1p-600},
    {"2^-600 cubed", {0x1p-600}, {}, {}, {3}, 1, 0.0, true, 0x1p-600},
    {"-2^-600 cubed", {-0x1p-600}, {}, {}, {3}, 1, -0.0, true, -0x1p-600},
    {"1e-300·I_2 to 1e4", scaled_identity(1e-300, 2), {}, {}, {1e4}, 2, 0.0, true, 1e-300},
    {"-1e-300·I_2 to 10001", scaled_identity(-1e-300, 2), {}, {}, {10001}, 2, -0.0, true, -1e-300},
    // Beside the thresholds: 3a^2 and 15a^3 (n = 1) within a few bits of them, by the sums.
    {"3·2^1022", {0x1p511}, {}, {}, {2}, 1, 0x3p1022, false, 0x1p511},
    {"3·2^1024 overflows", {0x1p512}, {}, {}, {2}, 1, inf, false, 0x1p512},
    {"3·2^-1074, subnormal", {0x1p-537}, {}, {}, {2}, 1, 0x3p-1074, false, 0x1p-537},
    {"3·2^-1080 underflows", {0x1p-540}, {}, {}, {2}, 1, 0.0, false, 0x1p-540},
    {"-15·2^-1080 underflows", {-0x1p-360}, {}, {}, {3}, 1, -0.0, false, -0x1p-360},
    // Two diagonal forms: x'Ax >= |x|^2 and x'Bx >= |x|^2 (or <= -|x|^2), so |M| >= E|x|^2S
    // = 2^S S! for n = 2; E[(x'Ax)(x'Bx)] = tr A tr B + 2 tr AB = 22.
    {"two definite forms", joined({1, 0, 0, 2}, {3, 0, 0, 1}), {}, {}, {5000, 5000}, 2, inf, true},
    {"a negative definite one", joined({1, 0, 0, 2}, {-3, 0, 0, -1}), {}, {}, {5000, 5001}, 2, -inf, true},
    {"two small ones", joined({1, 0, 0, 2}, {3, 0, 0, 1}), {}, {}, {1, 1}, 2, 22, false},
    // A dense definite form (eigenvalues 3 ± 2·sqrt 2), beyond the Gershgorin discs.
    {"dense definite form", {1, 2, 2, 5}, {}, {}, {1e4}, 2, inf, true},
    // A mean and a covariance: E|x|^2 = |mu|^2 + tr Sigma = 4.5, so M >= 4.5^S (Jensen); and
    // |M| <= a^s E|x|^2s, far below 2^-1075 for a = ±2^-700 and E|x|^6 < 2^20.
    {"mean and covariance", scaled_identity(1, 2), {1, 1}, {2, 0, 0, 0.5}, {1e4}, 2, inf, true},
    {"mean, covariance, tiny form", scaled_identity(0x1p-700, 2), {1, 1}, {2, 0, 0, 0.5}, {3}, 2, 0.0, true},
    {"mean, covariance, tiny negative", scaled_identity(-0x1p-700, 2), {1, 1}, {2, 0, 0, 0.5}, {3}, 2, -0.0, true},
    // A dense covariance (eigenvalues 2.8, 0.1, 0.1), shown positive definite by its minors.
    {"dense covariance", scaled_identity(1, 3), {}, {1, 0.9, 0.9, 0.9, 1, 0.9, 0.9, 0.9, 1}, {1e4}, 3, inf, true},
    // Exact zeros: a zero matrix, and x = 0.
    {"zero matrix to 1e8", {0, 0, 0, 0}, {}, {}, {1e8}, 2, 0.0, true},
    {"x = 0", scaled_identity(-1, 2), {}, {0, 0, 0, 0}, {5}, 2, 0.0, true},
    // Indefinite forms: E[(x_1^2 - x_2^2)^s] is 0 for odd s and 4 for s = 2; their sign is not
    // known before the sum, nor a lower bound, at any scale. For even s the moment is at least 0,
    // and 2^-1198 here.
    {"indefinite, odd", {1, 0, 0, -1}, {}, {}, {3}, 2, 0.0, false},
    {"indefinite, odd, large", {0x1p600, 0, 0, -0x1p600}, {}, {}, {3}, 2, 0.0, false},
    {"indefinite, odd, tiny", {0x1p-600, 0, 0, -0x1p-600}, {}, {}, {3}, 2, 0.0, false},
    {"indefinite, even", {1, 0, 0, -1}, {}, {}, {2}, 2, 4, false},
    {"indefinite, even, tiny", {0x1p-600, 0, 0, -0x1p-600}, {}, {}, {2}, 2, 0.0, true},
};

TEST(FormExactMoment, CertainResultsAtOnce) {
    for (const CertainCase& c : certain_cases) {
        const double* mu = c.mu.empty() ? nullptr : c.mu.data();
        const double* sigma = c.sigma.empty() ? nullptr : c.sigma.data();
        const auto p = static_cast<std::int64_t>(c.e.size());
        const auto problem = form_product_moment_exact_problem(c.a.data(), mu, sigma, c.e.data(), c.n, p);
        EXPECT_EQ(problem->term_count() == 0, c.decided) << c.name;
        EXPECT_EQ(bits_of(exact(c.a, c.mu, c.sigma, c.e, c.n)), bits_of(c.expected)) << c.name;
        if (c.scale == 0) continue;
        // The closed form's log2|M| on the side of the thresholds the expectation says.
        const double s = c.e[0], half_n = static_cast<double>(c.n) / 2;
        const double log2_M = s * std::log2(std::fabs(c.scale)) + s +
                              (std::lgamma(half_n + s) - std::lgamma(half_n)) / std::log(2.0);
        if (std::isinf(c.expected)) {
            EXPECT_GT(log2_M, 1024) << c.name;
        } else if (c.expected == 0) {
            EXPECT_LT(log2_M, -1075) << c.name;
        } else {
            EXPECT_NEAR(log2_M, std::log2(std::fabs(c.expected)), 1e-9) << c.name;
        }
        if (c.decided) {
            EXPECT_GT(std::fabs(log2_M - (log2_M > 0 ? 1024 : -1075)), 4) << c.name;
        }
        EXPECT_EQ(std::signbit(c.expected), c.scale < 0 && std::fmod(s, 2) == 1) << c.name;
    }
}

TEST(FormExactMoment, RefusesBadExponents) {
    const Vector A = {1, 2, 2, 3};
    expect_error(ErrorKind::exponent, [&] { exact(A, {}, {}, {-1}, 2); });
    expect_error(ErrorKind::exponent, [&] { exact(A, {}, {}, {std::numeric_limits<double>::quiet_NaN()}, 2); });
    expect_error(ErrorKind::exponent, [&] { exact(A, {}, {}, {1e300}, 2); });
}

}  // namespace
}  // namespace mvnmoments
