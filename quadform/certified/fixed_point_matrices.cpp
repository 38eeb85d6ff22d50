#include "quadform/certified/fixed_point_matrices.hpp"

#include <algorithm>
#include <cmath>

namespace mvnmoments::fixed_point {

void symmetric_norms(const Array& X, std::size_t n, bool square, double& norm, double& rho) {
    norm = 0;
    for (std::size_t c = 0; c < n; ++c) norm = std::max(norm, abs_sum(X, c * n, n));  // columns are rows
    rho = norm;
    if (!square) return;
    std::vector<Wide> W(n * n);
    const Array* factor = &X;
    ProductSink sink{.W = W.data()};
    symmetric_sum_of_products(std::span(&factor, 1), std::span(&factor, 1), n, sink);
    double largest = 0;
    for (std::size_t a = 0; a < n; ++a) {
        double row = 0;
        for (std::size_t c = 0; c < n; ++c) row += magnitude_bound(W[a + c * n]);
        largest = std::max(largest, row * (1 + 0x1p-10));
    }
    // ||X||_2^2 = ||X^2||_2 <= ||X^2||_inf <= ||X||_inf^2, so the root exceeds norm only through
    // the upward margins, and the min then keeps norm.
    rho = std::min(rho, std::sqrt(largest) * (1 + 0x1p-10));
}

void exact_product(const Array& X, std::span<const mpz_class> Y, std::size_t n, std::vector<mpz_class>& out) {
    const std::size_t n2 = n * n;
    std::vector<mpz_class> rest(Y.begin(), Y.end()), piece(n2);
    std::vector<Wide> W(n2);
    Array Y_k;
    out.assign(n2, mpz_class(0));
    const Array* factor = &X;
    mpz_class term;
    for (mp_bitcnt_t shift = 0;; shift += 110) {
        std::size_t bits = 0;
        for (const mpz_class& y : rest) bits = std::max(bits, mpz_sizeinbase(y.get_mpz_t(), 2));
        const bool last = bits <= 110;
        for (std::size_t k = 0; k < n2; ++k) {
            if (last) {
                piece[k] = rest[k];
                continue;
            }
            // Floor division keeps each piece nonnegative and leaves the sign in rest: -1 beside a
            // longer entry gives piece 2^110 - 1 and rest -1, which sum back to -1.
            mpz_fdiv_r_2exp(piece[k].get_mpz_t(), rest[k].get_mpz_t(), 110);
            mpz_fdiv_q_2exp(rest[k].get_mpz_t(), rest[k].get_mpz_t(), 110);
        }
        array_of(Y_k, piece, 0);  // exact: below 2^110
        const Array* right = &Y_k;
        // X·Y_k need not be symmetric, so the lower triangle is computed too.
        ProductSink sink{.W = W.data(), .upper = false};
        symmetric_sum_of_products(std::span(&factor, 1), std::span(&right, 1), n, sink);
        for (std::size_t k = 0; k < n2; ++k) {
            term = to_mpz(W[k]);
            mpz_mul_2exp(term.get_mpz_t(), term.get_mpz_t(), shift);
            out[k] += term;
        }
        if (last) return;
    }
}

void prepare_rounded_sums(Array& out, std::size_t n, std::int64_t exponent, bool digits) {
    const std::size_t n2 = n * n;
    out.hi.resize(n2);
    out.lo.resize(n2);
    out.pieces4.assign(4 * n2 + 4, 0);
    out.word.clear();
    out.pieces2.clear();
    out.digit_bias = 110;
    out.digit_count = digits ? 3 : 0;
    // Three planes, since a value biased by 2^110 needs 111 bits and two 52-bit digits hold 104;
    // the 8 spare words absorb eight-lane loads that run past the last column.
    out.digits.assign(digits ? 3 * (n2 + 8) : 0, 0);
    out.column_sums.assign(digits ? n : 0, 0);
    out.exponent = exponent;
}

// Row sums up to 5 add 3 bits; an x of at most 1/2 gives a negative count.
int growth_bits(double x) { return x > 0 ? static_cast<int>(std::ceil(std::log2(x))) : 0; }

bool form_inputs(const IntegerForms& forms, std::int64_t order, FormInputs& in) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    in.root_n = std::sqrt(static_cast<double>(n)) * (1 + 0x1p-50);
    in.covariance = !identity_covariance(forms);
    if (in.covariance) {
        if (array_of(in.M, forms.y.M, 0) != 0) return false;
        symmetric_norms(in.M, n, order >= 8, in.M_norm, in.M_rho);
    }
    in.A.resize(p);
    in.norm.resize(p);
    in.rho.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        if (array_of(in.A[j], std::span(forms.A.data() + j * n2, n2), 0) != 0) return false;
        symmetric_norms(in.A[j], n, order >= 8, in.norm[j], in.rho[j]);
    }
    in.mean = !forms.u.empty();
    if (!in.mean) return true;
    if (array_of(in.u, forms.u, 0) != 0) return false;
    in.u_norm = two_norm(in.u, 0, n);
    return true;
}

std::vector<mpz_class> exact_mean_products(const IntegerForms& forms) {
    const std::size_t n = forms.n, n2 = n * n, p = forms.p;
    std::vector<mpz_class> c(p * n);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b)
                mpz_addmul(c[j * n + a].get_mpz_t(), forms.A[j * n2 + a + b * n].get_mpz_t(), forms.u[b].get_mpz_t());
    return c;
}

void LevelPieces::run(std::size_t count, double terms, const std::function<void(std::size_t)>& piece) {
    const double cube = static_cast<double>(n_) * static_cast<double>(n_ * n_);
    if (threads_ == 1 || count < 2 || static_cast<double>(count) * terms * cube < 0x1p19) {
        for (std::size_t l = 0; l < count; ++l) {
            piece(l);
            if (poller_ && (n_ >= 64 || (poll_every_ > 0 && l % poll_every_ == poll_every_ - 1))) poller_->check_now();
        }
        return;
    }
    if (!team_) team_.emplace(resolved_threads(threads_, 1 << 30), poller_ ? &poller_->watch() : nullptr, 1);
    team_->run(static_cast<std::int64_t>(count), [&](std::int64_t l, Poller* own) {
        piece(static_cast<std::size_t>(l));
        if (own && n_ >= 64) own->check_now();
    });
}

}  // namespace mvnmoments::fixed_point
