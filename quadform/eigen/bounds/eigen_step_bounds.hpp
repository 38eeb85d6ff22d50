#pragma once
// The error bound of one eigen step (quadform/eigen/bounds/eigen_bounds.md): a bound on
// |d - d_S(Cexact)| for the d that form_moment_coefficient(_with_mean) just computed from C,
// read from what the step left in its workspace (the eigenvalues, the binary128 cumulants),
// where C differs from the exact combined matrix by the entry errors the walk carries.

#include <type_traits>
#include <vector>

#include "quadform/eigen/bounds/form_bounds.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"

namespace mvnmoments {

// dsyev's eigenvalues are those of C + F with ||F||_2 <= eigenvalue_backward_factor·n·u·||C||_F
// (u = 2^-53): LAPACK's p(n)·eps·||C|| with p(n) = 32n. Measured on random, graded, nearly
// multiple, integer, widely spread and Wilkinson matrices of orders 2 to 24 against 60-digit
// eigenvalues, the largest error was 2.8·n·u·||C||_F.
inline constexpr double eigenvalue_backward_factor = 32;

class EigenStepBound {
public:
    EigenStepBound(const FormBoundSetup& setup, const double* mu);
    // |c(r) - Cexact(r)| <= errors(r)·factor + floor (errors nullptr: c is exact).
    Wide error(const double* c, const double* errors, double factor, Wide floor, const EigenStepWorkspace& ws) {
        return error_of(c, errors, factor, floor, ws, nullptr);
    }
    // The same for the step of quadform/eigen/step/form_moment_coefficient_covariance.hpp on
    // g = [B y; y' m] of order n + 1 (the setup's n is B's), errors likewise of order n + 1;
    // made with mu nullptr.
    Wide error_with_covariance_mean(const double* g, const double* errors, double factor, Wide floor,
                                    const EigenStepWorkspace& ws);

private:
    // The mean of the covariance step: ||y|| (as computed), ||y - yexact||, |m|, |m - mexact|.
    struct CovarianceMean {
        Wide y_norm, y_error, m_size, m_error;
    };
    Wide error_of(const double* c, const double* errors, double factor, Wide floor, const EigenStepWorkspace& ws,
                  const CovarianceMean* mean);
    // What the scaled recursion needs, every length a norm: ||C||_F, ||C - Cexact||_F, dsyev's
    // backward error, delta = the eigenvalues' error, max |lambda|; in binary64 where they are
    // well inside its range, in Wide otherwise.
    template <class T>
    struct Norms {
        T norm, entries, backward, delta, largest;
    };
    // The bound computed in R on the problem scaled by 2^-sigma (C/2^sigma: d_S/2^(S·sigma)),
    // from its sections of quadform/eigen/bounds/eigen_bounds.md below, and scaled back.
    template <class R>
    Wide scaled_error(const Norms<R>& norms, int sigma, const EigenStepWorkspace& ws, std::vector<R>& scratch,
                      const CovarianceMean* mean) const;
    // "3. The cumulants", the trace part: trace[j] >= T_j = sum_r (|lambda_r| + delta)^j, scaled,
    // for j = 0..S.
    template <class R>
    void trace_powers(R delta, R scale, const EigenStepWorkspace& ws, R* trace) const;
    // "3. The cumulants" (with the mean part, or the covariance step's of "With a covariance"):
    // change[j] = Delta_j >= |c_j - cexact_j| and cplus[j] = |c_j| + Delta_j, scaled, for
    // j = 1..S; returns 2^(-S·sigma).
    template <class R>
    R cumulant_errors(const Norms<R>& norms, R scale, const EigenStepWorkspace& ws, const CovarianceMean* mean,
                      const R* trace, R* change, R* cplus) const;
    // "4. Through the recursion": the bound sum_j Delta_j·d+_(S-j)/(2j) with the binary128
    // recursion's own roundings, and "Its arithmetic"'s factor; dplus receives d+_0..d+_S.
    template <class R>
    R recursion_error(const R* change, const R* cplus, R* dplus) const;

    const FormBoundSetup& setup_;
    const double* mu_;
    double gamma_n_;            // gamma_n of binary64: the dot products of the mean iterate
    std::vector<double> fast_;  // scratch in binary64 and in Wide
    std::vector<Wide> wide_;
    std::vector<double> half_fast_;  // 1/(2j), rounded
    std::vector<Wide> half_wide_;
    std::vector<double> block_, block_errors_;  // B and its errors, packed (covariance step)
    // The binary128 recursion's own roundings, within gamma_{S(S+3)} of P(|c|) <= P(c+): `own`
    // times d_S at c+; and the factor of the bound's own roundings in R.
    template <class R>
    struct Closing {
        R own, factor;
    };
    Closing<double> closing_fast_;
    Closing<Wide> closing_wide_;
    template <class R>
    const Closing<R>& closing_of() const {
        if constexpr (std::is_same_v<R, double>) {
            return closing_fast_;
        } else {
            return closing_wide_;
        }
    }
    template <class R>
    const R* halves() const {
        if constexpr (std::is_same_v<R, double>) {
            return half_fast_.data();
        } else {
            return half_wide_.data();
        }
    }
};

}  // namespace mvnmoments
