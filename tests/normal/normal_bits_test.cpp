// The normal-vector evaluators keep the bits they had before their results carried error
// bounds and before the binary64 ones scaled their inputs: a seeded table of a few hundred
// inputs of moderate size (covariances B·B' with entries of B up to 2^±3, means up to 2^±3,
// orders up to 12, one exponent in ten non-integral), each evaluated sequentially and on the
// blocked schedule by all four evaluators, against the bits recorded from the library at
// commit e144554 (tests/data/normal_bits.txt, one line a case: eight results in hex).
//
// MVNMOMENTS_RECORD_NORMAL_BITS=<file> writes the table from the library the test is linked
// with instead of comparing; that is how the file was made.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "normal/product_moment_with_mean.hpp"
#include "normal/product_moment_zero_mean.hpp"

namespace mvnmoments {
namespace {

using Vector = std::vector<double>;

struct BitCase {
    std::int64_t n;
    Vector mu, sigma, e;
};

// A fixed 64-bit linear congruential generator: the same table on every platform.
class Draw {
public:
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 11;
    }
    double uniform() { return static_cast<double>(next()) * 0x1p-53 * 2.0 - 1.0; }  // [-1, 1)
    std::int64_t below(std::int64_t k) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(k)); }

private:
    std::uint64_t state_ = 20240601;
};

std::vector<BitCase> bit_cases() {
    Draw draw;
    std::vector<BitCase> cases;
    for (int i = 0; i < 300; ++i) {
        BitCase c;
        c.n = 1 + i % 5;
        const auto n = static_cast<std::size_t>(c.n);
        const double scale = std::ldexp(1.0, static_cast<int>(draw.below(7)) - 3);
        Vector b(n * n);
        for (double& x : b) x = scale * draw.uniform();
        c.sigma.assign(n * n, 0.0);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t col = 0; col < n; ++col) {
                double sum = 0;
                for (std::size_t k = 0; k < n; ++k) sum += b[r + k * n] * b[col + k * n];
                c.sigma[r + col * n] = sum;
            }
        const double mean_scale = std::ldexp(1.0, static_cast<int>(draw.below(7)) - 3);
        for (std::size_t k = 0; k < n; ++k) c.mu.push_back(mean_scale * draw.uniform());
        const std::int64_t top = n == 1 ? 13 : n == 2 ? 9 : n == 3 ? 7 : 5;
        for (std::size_t k = 0; k < n; ++k) c.e.push_back(static_cast<double>(draw.below(top)));
        if (i % 10 == 7) c.e[0] += 0.3;
        cases.push_back(c);
    }
    // A few with more than one block (1024 terms or more).
    cases.push_back({3, {0.5, -0.25, 1}, {2, 0.5, 0.25, 0.5, 1.5, -0.5, 0.25, -0.5, 1}, {12, 12, 12}});
    cases.push_back({4, {0.5, -0.25, 1, 0}, {3, 1, 0, -1, 1, 2, 1, 0, 0, 1, 4, 2, -1, 0, 2, 5}, {9, 9, 9, 9}});
    cases.push_back({2, {1, 2}, {1, 0.3, 0.3, 1}, {60, 60}});
    return cases;
}

// The eight results of a case: sequential and blocked (two threads), for each evaluator.
std::vector<double> results(const BitCase& c) {
    const EvaluationOptions blocked{2};
    const double *mu = c.mu.data(), *sigma = c.sigma.data(), *e = c.e.data();
    std::vector<double> out;
    for (const EvaluationOptions& options : {EvaluationOptions{}, blocked}) {
        out.push_back(product_moment_zero_mean(sigma, e, c.n, options));
        out.push_back(product_moment_zero_mean_quad(sigma, e, c.n, options));
        out.push_back(product_moment_with_mean(mu, sigma, e, c.n, options));
        out.push_back(product_moment_with_mean_quad(mu, sigma, e, c.n, options));
    }
    return out;
}

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(NormalBits, ResultsKeepTheirRecordedBits) {
    const std::vector<BitCase> cases = bit_cases();
    if (const char* record = std::getenv("MVNMOMENTS_RECORD_NORMAL_BITS")) {
        std::FILE* out = std::fopen(record, "w");
        ASSERT_NE(out, nullptr);
        for (const BitCase& c : cases) {
            for (const double x : results(c)) std::fprintf(out, " %016" PRIx64, bits_of(x));
            std::fprintf(out, "\n");
        }
        std::fclose(out);
        GTEST_SKIP() << "recorded " << cases.size() << " cases in " << record;
    }
    std::ifstream in(MVNMOMENTS_NORMAL_BITS_FILE);
    ASSERT_TRUE(in) << MVNMOMENTS_NORMAL_BITS_FILE;
    std::string line;
    std::size_t i = 0;
    for (; std::getline(in, line) && i < cases.size(); ++i) {
        std::istringstream words(line);
        const std::vector<double> got = results(cases[i]);
        for (std::size_t r = 0; r < got.size(); ++r) {
            std::string word;
            ASSERT_TRUE(words >> word) << "line " << i + 1;
            EXPECT_EQ(bits_of(got[r]), std::stoull(word, nullptr, 16)) << "case " << i << ", result " << r;
        }
    }
    EXPECT_EQ(i, cases.size());
}

}  // namespace
}  // namespace mvnmoments
