#include "normal/exact/product_moment_box.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "core/arithmetic/exact_rounding.hpp"
#include "core/contract/memory_error.hpp"
#include "core/schedule/polling.hpp"
#include "integer/integer_normal.hpp"
#include "normal/exact/product_moment_exact.hpp"
#include "normal/exact/stein_recursion.hpp"

namespace mvnmoments {

namespace {
// About what one entry of the table costs, for the poll's interval.
constexpr double nanoseconds_per_entry = 200;
// The table's budget: what a single exact call allows its own table (a quarter of the
// memory), so that a box and the single call at its corner take the same route.
double table_budget() noexcept { return std::min(exact_recursion_budget(), physical_memory_bytes()); }
}  // namespace

double exact_box_working_bytes() noexcept { return std::max(table_budget(), exact_recursion_budget()); }

bool product_moment_exact_box(const double* mu, const double* sigma, std::span<const std::int64_t> s, std::int64_t n,
                              const EvaluationOptions& options, std::span<double> moments,
                              std::span<Accuracy> accuracies) {
    if (!all_finite(mu, sigma, n)) return false;
    std::vector<std::size_t> coordinates(static_cast<std::size_t>(n));
    std::iota(coordinates.begin(), coordinates.end(), std::size_t{0});
    // E[x^a] = 2^(f'a) E[y^a] for y = diag(2^-f) x ~ N(u, M), integer u and M.
    const IntegerNormal y = integer_normal(mu, sigma, n, coordinates);
    std::int64_t count = 1;
    for (const std::int64_t sk : s) count *= sk + 1;
    std::vector<std::int64_t> a(s.size(), 0);
    mpz_class value;
    std::optional<Watch> watch;
    std::optional<Poller> poller;
    if (options.check) {
        watch.emplace(options.check, count);
        poller.emplace(*watch, poll_interval(nanoseconds_per_entry));
    }
    const double budget = table_budget();
    // Where 128 bits hold every entry, the table needs no GMP call but the rounding's.
    auto rounded = [&](std::int64_t index, const mpz_class& J) {
        std::int64_t rest = index;
        __int128 K = 0;
        for (std::size_t k = 0; k < s.size(); ++k) {
            a[k] = rest % (s[k] + 1);
            rest /= s[k] + 1;
            K += static_cast<__int128>(y.f[k]) * a[k];
        }
        const auto i = static_cast<std::size_t>(index);
        MomentPlace place = MomentPlace::unknown;
        moments[i] = round_scaled_to_binary64(J.get_mpz_t(), clamped_power(K), &place);
        if (!accuracies.empty()) {
            accuracies[i] = exact_accuracy(moments[i]);
            accuracies[i].moment_place = place;
        }
    };
    if (narrow_stein_box(y, s, budget, poller ? &*poller : nullptr, [&](std::int64_t index, __int128 J) {
            set_int128(value, J);
            rounded(index, value);
        }))
        return true;
    return stein_box(y, s, budget, poller ? &*poller : nullptr, [&](std::int64_t index, mpz_srcptr J) {
        mpz_set(value.get_mpz_t(), J);
        rounded(index, value);
    });
}

}  // namespace mvnmoments
