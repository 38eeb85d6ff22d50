#pragma once
// What the certified routes need of their fixed-point matrices beyond the kernels
// (quadform/certified/fixed_point.hpp): the integer forms in fixed point, norms of a symmetric
// array, exact products with integers of any length, the bits a sum of products can add, and
// the products of a level shared over threads.

#include <gmpxx.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/schedule/parallel_for.hpp"
#include "core/schedule/polling.hpp"
#include "quadform/certified/fixed_point.hpp"
#include "integer/integer_forms.hpp"

namespace mvnmoments::fixed_point {

// The integer forms y'Ahat_j y of y ~ N(2^h u, M) in fixed point, each array exact at power 0,
// with the norms that both certified recursions bound their errors by
// (quadform/certified/certified_bounds.md, "The matrices": rho_j, rho_M).
struct FormInputs {
    std::vector<Array> A;           // Ahat_j
    std::vector<double> norm, rho;  // >= ||Ahat_j||_inf, >= ||Ahat_j||_2
    double root_n = 0;              // sqrt(n), rounded up
    bool covariance = false;        // M != I
    Array M;                        // with a covariance
    double M_norm = 0, M_rho = 0;   // >= ||M||_inf, >= ||M||_2
    bool mean = false;
    Array u;            // with a mean
    double u_norm = 0;  // >= ||u||_2
};

// `in` from the forms, for a recursion of total order `order` (from 8 on, the 2-norms from the
// exact squares); false where an Ahat_j, M or u is longer than 110 bits.
bool form_inputs(const IntegerForms& forms, std::int64_t order, FormInputs& in);

// Ahat_j u for every j, exact: p blocks of n.
std::vector<mpz_class> exact_mean_products(const IntegerForms& forms);

// ||X||_inf and a bound on ||X||_2 for a symmetric n-by-n X (sharper from X^2 where `square`),
// both rounded up.
void symmetric_norms(const Array& X, std::size_t n, bool square, double& norm, double& rho);

// out = X·Y exactly for a symmetric n-by-n array X (power 0) and integers Y of any length, from
// the kernels' sums: Y = sum_k Y_k·2^(110k) with Y_k in [0, 2^110) but for the last.
void exact_product(const Array& X, std::span<const mpz_class> Y, std::size_t n, std::vector<mpz_class>& out);

// An n-by-n array sized and zeroed for a rounded ProductSink of power `exponent`, with the IFMA
// kernel's digits (`digits`, where it is a right factor next): every value below 2^110, the
// bias of the digits, or the sink drops them.
void prepare_rounded_sums(Array& out, std::size_t n, std::int64_t exponent, bool digits);

// ceil(log2 x): the bits a sum of products with row sums below x can add.
int growth_bits(double x);

// The products of a level of a recursion over n-by-n matrices, each multi-index into its own
// matrix: on `threads` threads (0: every core) where the level is long enough to share, its
// count times `terms` products of n^3 at least 2^19 (the same integers for any count), the team
// made for the first such level. A poll after each piece where the matrices are large (n >= 64),
// and in sequence after every `poll_every`-th (0: only those).
class LevelPieces {
public:
    LevelPieces(std::size_t n, int threads, Poller* poller, std::size_t poll_every)
        : n_(n), threads_(threads), poller_(poller), poll_every_(poll_every) {}
    void run(std::size_t count, double terms, const std::function<void(std::size_t)>& piece);

private:
    std::size_t n_;
    int threads_;
    Poller* poller_;
    std::size_t poll_every_;
    std::optional<WorkTeam> team_;
};

}  // namespace mvnmoments::fixed_point
