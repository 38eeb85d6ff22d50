#pragma once
// E[x_1^s_1 ··· x_n^s_n] for x ~ N(mu, Sigma) (or N(0, Sigma) without mu), correctly rounded:
// the exact moment of the binary64 inputs, rounded once to the nearest binary64 (ties to
// even), subnormal results and overflow to ±Inf included. Only the symmetric part
// (Sigma + Sigma')/2 enters, taken exactly. The exponents e are rounded to the nearest
// integers s (halves away from zero); S = 0 (or n = 0) gives 1, a zero mean (mu absent or all
// zeros) with S odd gives 0, and a NaN or Inf among the elements read (all n·n of sigma, all n
// of mu) gives NaN. Every such value is exact, so the sum's order and its blocks change no
// bit, and a zero mu gives the bits of no mu.
//
// Two exact methods (integer/integer_normal.hpp turns the inputs into integers first):
//   recursion: Stein's identity over the sub-multi-indices (normal/exact/stein_recursion.hpp), one
//       block, and the faster by far, but its table grows with the product of all but the
//       largest s_k + 1;
//   walk: the half-range walk's sum in exact integers (normal/exact/exact_walk_sum.hpp), in blocks
//       of a few hundred terms that threads and processes share, with O(n) storage per block.
// `automatic` takes the recursion when its storage is at most 2^30 bytes (a fixed bound, so
// that every machine makes the same blocks of a problem) and the walk otherwise.
//
// Throws Error(exponent) for an exponent that is not finite, leaves int64 or rounds below
// zero, Error(overflow) when (s_1 + 1)···(s_n + 1) leaves int64 (or the walk's weights leave
// 128 bits), and Error(memory) when an integer of the sum would exceed 2^33 bits or the
// storage the physical memory (estimated before anything is allocated, from bounds on the
// integers' lengths).

#include <cstdint>
#include <memory>

#include "core/schedule/moment_problem.hpp"

namespace mvnmoments {

enum class ExactMethod { automatic, recursion, walk };

// The most the recursion's table may take under `automatic`: a quarter of the physical memory,
// and at least 2^30 bytes.
double exact_recursion_budget() noexcept;

// mu: n binary64 values or nullptr; sigma: n·n binary64 values, column-major; e: n.
double product_moment_exact(const double* mu, const double* sigma, const double* e, std::int64_t n,
                            const EvaluationOptions& options = {}, ExactMethod method = ExactMethod::automatic);

// The same moment as a problem whose blocks sum to exact integers (SumFormat::exact_integer);
// it reads mu and sigma for as long as it lives.
std::unique_ptr<MomentProblem> product_moment_exact_problem(const double* mu, const double* sigma, const double* e,
                                                            std::int64_t n,
                                                            ExactMethod method = ExactMethod::automatic);

}  // namespace mvnmoments
