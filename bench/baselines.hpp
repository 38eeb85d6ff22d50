#pragma once
// What the evaluators are measured against: the floating-point work of one term alone
// (the floor), the same sums written the straightforward way (the direct evaluation), and
// the memoised Isserlis-type recursion, another exact method.

#include <cstdint>
#include <vector>

#include "core/arithmetic/quad.hpp"
#include "quadform/eigen/step/form_moment_coefficient.hpp"

namespace mvnmoments::bench {

// The moves of a walk, recorded beforehand: what the floors read instead of walking.
struct Move {
    std::int64_t coordinate, direction, count, weight;  // the weight before the move
};
std::vector<Move> record_walk(const std::vector<double>& e);

// The floor of the normal-vector evaluators: each term's floating-point operations in F (the
// power or the recurrence, the weighted accumulation, the column product and the update of
// q and m) in the evaluator's order and on its data, with the walk's moves read from `moves`.
template <class F>
double zero_mean_floor(const std::vector<double>& sigma, const std::vector<double>& e, const std::vector<Move>& moves);
template <class F>
double with_mean_floor(const std::vector<double>& sigma, const std::vector<double>& mu, const std::vector<double>& e,
                       const std::vector<Move>& moves);

// Every multi-index of the full range, h'Sigma h recomputed and the weight formed from
// binomials for each term.
template <class F>
double zero_mean_direct(const std::vector<double>& sigma, const std::vector<double>& e, std::int64_t n);
template <class F>
double with_mean_direct(const std::vector<double>& mu, const std::vector<double>& sigma,
                        const std::vector<double>& e, std::int64_t n);

// E[x^s] by E[x_k X] = mu_k E[X] + sum_j Sigma(k, j) E[dX/dx_j], memoised over every
// sub-multi-index of s, in binary64.
double isserlis_moment(const std::vector<double>& mu, const std::vector<double>& sigma,
                       const std::vector<double>& e, std::int64_t n);

// The binary128 part of one eigen step alone: from given eigenvalues of order n, the running
// powers, power sums and recursion to order k (with the mean iterate and mean terms when mu
// is given), in a workspace made for n and k.
Quad eigen_recursion(const std::vector<double>& eigenvalues, const std::vector<double>& c, const double* mu,
                     std::int64_t k, EigenStepWorkspace& workspace);

// Every multi-index of the full range with the combined matrix formed afresh and the eigen
// step's storage allocated for each term.
double form_direct(const std::vector<double>& a, const double* mu, const std::vector<double>& s, std::int64_t n,
                   std::int64_t p);

}  // namespace mvnmoments::bench
