#include "quadform/form_product_moment.hpp"

#include <cstddef>
#include <vector>

#include "core/exponents.hpp"
#include "core/memory_error.hpp"
#include "core/multi_index_walk.hpp"
#include "core/quad.hpp"
#include "quadform/form_moment_coefficient.hpp"

namespace mvnmoments {
namespace {

// tr A (+ mu'A mu): E[x'Ax] needs no eigenvalues. The trace is summed in Quad, the mean
// term in binary64 through y = A·mu.
double trace_moment(const double* a, const double* mu, std::size_t n) {
    Quad trace = Quad(0);
    for (std::size_t i = 0; i < n; ++i) trace = trace + to_quad(a[i + i * n]);
    if (!mu) return to_double(trace);
    std::vector<double> y(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) y[i] = a[i + j * n] * mu[j] + y[i];
    double q = 0.0;
    for (std::size_t i = 0; i < n; ++i) q = q + mu[i] * y[i];
    return to_double(trace + to_quad(q));
}

// Without a mean when mu == nullptr. The operation order is part of the result.
double form_moment(const double* a, const double* mu, const double* e, std::int64_t n_in, std::int64_t p_in) {
    const std::vector<std::int64_t> s = round_exponents(e, p_in < 0 ? 0 : p_in);
    if (p_in < 1) return 1.0;
    const std::int64_t S = total_order(s);
    if (S == 0) return 1.0;
    const auto n = static_cast<std::size_t>(n_in), p = static_cast<std::size_t>(p_in), n2 = n * n;
    auto matrix = [&](std::size_t i) { return a + i * n2; };  // A_i
    auto coefficient = [&](const double* c, EigenStepWorkspace& ws) {
        return mu ? form_moment_coefficient_with_mean(S, c, mu, n_in, ws) : form_moment_coefficient(S, c, n_in, ws);
    };

    if (p == 1 && S == 1) return trace_moment(a, mu, n);

    std::vector<double> c(n2);  // the combined matrix
    if (p == 1) {
        EigenStepWorkspace workspace(n_in, S, mu != nullptr);
        // d_S(2A) = 2^S d_S(A) = E[(x'Ax)^S] / S!, so S! times one eigen step is the moment.
        for (std::size_t r = 0; r < n2; ++r) c[r] = 2.0 * a[r];
        Quad d = coefficient(c.data(), workspace);
        for (std::int64_t j = S; j >= 1; --j) d = d * to_quad(j);
        return to_double(d);
    }

    MultiIndexWalk walk(s);  // refuses an uncountable sum before the workspace is sized
    EigenStepWorkspace workspace(n_in, S, mu != nullptr);
    // C_0 = s_1 A_1 + ... + s_p A_p, element by element.
    for (std::size_t r = 0; r < n2; ++r) c[r] = static_cast<double>(s[0]) * matrix(0)[r];
    for (std::size_t i = 1; i < p; ++i)
        for (std::size_t r = 0; r < n2; ++r) c[r] = (static_cast<double>(s[i]) * matrix(i)[r]) + c[r];

    const std::int64_t T = walk.term_count();
    Quad acc = Quad(0);
    for (std::int64_t term = 0; term < T;) {
        acc = acc + to_quad(walk.weight()) * coefficient(c.data(), workspace);
        if (++term == T) break;
        // v_b up by one: s_b - 2v_b falls by 2, so C loses 2·A_b; down: C gains it.
        const WalkStep step = walk.advance();
        const double* a_b = matrix(static_cast<std::size_t>(step.coordinate));
        if (step.direction > 0) {
            for (std::size_t r = 0; r < n2; ++r) c[r] = c[r] - 2.0 * a_b[r];
        } else {
            for (std::size_t r = 0; r < n2; ++r) c[r] = c[r] + 2.0 * a_b[r];
        }
    }
    return to_double(acc);
}

}  // namespace

void form_product_moment(double& result, const double* a, const double* s, std::int64_t n, std::int64_t p) {
    result = reporting_memory_errors([&] { return form_moment(a, nullptr, s, n, p); });
}

void form_product_moment_with_mean(double& result, const double* mu, const double* a, const double* s,
                                   std::int64_t n, std::int64_t p) {
    // An empty mu may come without storage; it still means "with a mean" (of length 0).
    static constexpr double no_elements[1] = {0.0};
    result = reporting_memory_errors([&] { return form_moment(a, mu ? mu : no_elements, s, n, p); });
}

}  // namespace mvnmoments
