#include "core/schedule/prepared_problem.hpp"

#include "core/schedule/forwarding_problem.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <utility>

namespace mvnmoments {
namespace {

bool symmetric(const double* m, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i)
            if (!(m[i + j * n] == m[j + i * n]) && !(m[i + j * n] != m[i + j * n] && m[j + i * n] != m[j + i * n]))
                return false;  // unequal, and not both NaN
    return true;
}

// fl(fl(M + M')·0.5) in place: each pair summed once in binary64 (rounded where the sum needs
// more than 53 bits) and halved (exact but for a subnormal half). True where every entry is
// (M + M')/2 itself: the sum's rounding error (Knuth's two-sum) is 0 and the half doubles back.
bool symmetrize(double* m, std::size_t n) {
    bool exact = true;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i) {
            const double a = m[i + j * n], b = m[j + i * n];
            const double sum = a + b, half = sum * 0.5;
            const double b_part = sum - a, error = (a - (sum - b_part)) + (b - b_part);
            if (std::isfinite(sum) && (error != 0 || half * 2 != sum)) exact = false;
            m[i + j * n] = m[j + i * n] = half;
        }
    return exact;
}

// A sum of matrices that are not the given ones has no bound of its own.
void unbounded(Accuracy& accuracy) {
    accuracy.error_bound = std::numeric_limits<double>::infinity();
    accuracy.correctly_rounded = false;
}

class OwningProblem final : public ForwardingProblem {
public:
    OwningProblem(std::unique_ptr<MomentProblem> inner, std::vector<double> storage, bool rounded)
        : storage_(std::move(storage)), rounded_(rounded) {
        wrap(std::move(inner));
    }
    double combine(std::span<const BlockSum> block_sums, Accuracy* accuracy) const override {
        const double result = inner().combine(block_sums, accuracy);
        if (rounded_ && accuracy && !std::isnan(accuracy->error_bound)) unbounded(*accuracy);
        return result;
    }
    // Direct results: the moment of order 0 (1) and the odd moments of a centred vector (0)
    // hold for any matrix; the others (one form's shortcuts) are of the rounded one.
    std::optional<double> direct_result(Poller* poller, Accuracy* accuracy) const override {
        const std::optional<double> result = inner().direct_result(poller, accuracy);
        const bool any_matrix = result && accuracy && accuracy->error_bound == 0 && (*result == 1 || *result == 0);
        if (result && rounded_ && accuracy && !std::isnan(accuracy->error_bound) && !any_matrix) unbounded(*accuracy);
        return result;
    }

private:
    std::vector<double> storage_;  // what the inner problem reads
    bool rounded_;                 // a symmetric part of the inputs was rounded
};

}  // namespace

std::optional<std::vector<double>> prepare_matrices(MomentArguments& arguments, SymmetricPart part,
                                                    bool* rounded_part) {
    if (arguments.n <= 0) return std::nullopt;
    const auto n = static_cast<std::size_t>(arguments.n), n2 = n * n;
    // Sigma (of a normal vector, or of the quadratic forms: a call has one or neither), and
    // the matrices of the forms.
    const double*& sigma = arguments.sigma ? arguments.sigma : arguments.form_sigma;
    const bool rounded = part == SymmetricPart::rounded;
    const bool copy_sigma = rounded && sigma && !symmetric(sigma, n);
    const auto p = static_cast<std::size_t>(arguments.a && arguments.p > 0 ? arguments.p : 0);
    const std::size_t page = arguments.a_page > 0 ? static_cast<std::size_t>(arguments.a_page) : n2;
    bool as_they_are = page == n2;
    for (std::size_t i = 0; rounded && as_they_are && i < p; ++i) as_they_are = symmetric(arguments.a + i * page, n);
    const bool copy_a = p > 0 && !as_they_are;
    if (!copy_sigma && !copy_a) return std::nullopt;
    std::vector<double> copy((copy_sigma ? n2 : 0) + (copy_a ? n2 * p : 0));
    double* next = copy.data();
    if (copy_sigma) {
        std::copy(sigma, sigma + n2, next);
        if (!symmetrize(next, n) && rounded_part) *rounded_part = true;
        sigma = next;
        next += n2;
    }
    if (copy_a) {
        // The leading n-by-n block of each page, packed, then made symmetric where rounded.
        for (std::size_t i = 0; i < p; ++i) {
            for (std::size_t c = 0; c < n2; ++c) next[i * n2 + c] = arguments.a[i * page + c];
            if (rounded && !symmetric(next + i * n2, n) && !symmetrize(next + i * n2, n) && rounded_part)
                *rounded_part = true;
        }
        arguments.a = next;
        arguments.a_page = 0;
    }
    return copy;
}

std::unique_ptr<MomentProblem> owning(std::unique_ptr<MomentProblem> problem, std::vector<double> storage,
                                      bool rounded) {
    return std::make_unique<OwningProblem>(std::move(problem), std::move(storage), rounded);
}

}  // namespace mvnmoments
