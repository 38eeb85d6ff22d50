#include "normal/exact/stein_recursion.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "core/contract/error.hpp"
#include "core/schedule/parallel_for.hpp"

namespace mvnmoments {
namespace {

// An entry of the table: the limbs of an integer in an arena, with its length signed by its
// sign as in an mpz; length 0 is zero.
struct Entry {
    const mp_limb_t* limbs = nullptr;
    mp_size_t size = 0;
};

// Limbs handed out in chunks and taken back all at once, so that a layer of entries costs no
// allocation per entry once its chunks exist. A new chunk is at least as large as all before
// it together: entries that outgrow the chunks (their lengths grow from layer to layer) then
// add chunks of doubling size, and the chunks stay within four times what a layer takes,
// rather than a chunk for every such entry.
class LimbArena {
public:
    mp_limb_t* take(std::size_t limbs) {
        while (current_ < chunks_.size() && used_ + limbs > chunks_[current_].size) {
            ++current_;
            used_ = 0;
        }
        if (current_ == chunks_.size()) {
            const std::size_t size = std::max({limbs, chunk_limbs, held_});
            chunks_.push_back({std::make_unique_for_overwrite<mp_limb_t[]>(size), size});
            held_ += size;
            used_ = 0;
        }
        mp_limb_t* p = chunks_[current_].limbs.get() + used_;
        used_ += limbs;
        return p;
    }
    void clear() noexcept { current_ = used_ = 0; }

private:
    // The first chunk: small, so that a short call (a few hundred entries) does not pay for
    // a large one; the doubling takes care of the long ones.
    static constexpr std::size_t chunk_limbs = 1 << 10;
    struct Chunk {
        std::unique_ptr<mp_limb_t[]> limbs;
        std::size_t size;
    };
    std::vector<Chunk> chunks_;
    std::size_t current_ = 0, used_ = 0;
    std::size_t held_ = 0;  // the limbs of every chunk
};

Entry store(LimbArena& arena, mpz_srcptr x) {
    const std::size_t size = mpz_size(x);
    if (size == 0) return {};
    mp_limb_t* p = arena.take(size);
    mpn_copyi(p, mpz_limbs_read(x), static_cast<mp_size_t>(size));
    return {p, mpz_sgn(x) < 0 ? -static_cast<mp_size_t>(size) : static_cast<mp_size_t>(size)};
}

// A coefficient M_kj or u_k, with its magnitude as one word when that times every count it
// meets fits a word: then a term is one pass over the entry.
struct Coefficient {
    mpz_class value;
    unsigned long word = 0;
    bool negative = false, small = false, zero = true;

    Coefficient(const mpz_class& x, std::int64_t largest_count) : value(x) {
        zero = sgn(x) == 0;
        negative = sgn(x) < 0;
        if (mpz_sizeinbase(x.get_mpz_t(), 2) <= 63) {
            const unsigned long magnitude = mpz_get_ui(x.get_mpz_t());  // of |x|
            small = magnitude <= ULONG_MAX / static_cast<unsigned long>(std::max<std::int64_t>(1, largest_count));
            word = magnitude;
        }
    }
};

// acc += a·c·J.
inline void add_term(mpz_ptr acc, mpz_ptr scratch, const Coefficient& a, std::int64_t c, Entry J) {
    if (J.size == 0 || a.zero) return;
    // A read-only view of the entry's limbs, which store() left normalised: GMP's
    // MPZ_ROINIT_N, without mpz_roinit_n's call.
    const mpz_t view_storage = MPZ_ROINIT_N(const_cast<mp_limb_t*>(J.limbs), static_cast<int>(J.size));
    const mpz_srcptr view = view_storage;
    const auto count = static_cast<unsigned long>(c);
    if (a.small) {
        if (a.negative) {
            mpz_submul_ui(acc, view, a.word * count);
        } else {
            mpz_addmul_ui(acc, view, a.word * count);
        }
    } else if (count == 1) {
        mpz_addmul(acc, view, a.value.get_mpz_t());
    } else {
        mpz_mul_ui(scratch, view, count);
        mpz_addmul(acc, scratch, a.value.get_mpz_t());
    }
}

// log2(2^a + 2^b), for -Inf too.
double log2_sum(double a, double b) {
    if (a < b) std::swap(a, b);
    if (std::isinf(b)) return a;
    return a + std::log2(1 + std::exp2(b - a));
}

// The order in which both box tables are filled: every c <= t in column-major order
// (coordinate 0 fastest), so that c - e_k and c - e_k - e_j come before c. step(index, c, k,
// total) for each, k the first coordinate with c_k > 0 (r for c = 0) and total = |c|, then a
// tick of the poller.
template <class Step>
void fill_box(std::span<const std::int64_t> t, std::span<const std::int64_t> stride, Poller* poller, Step&& step) {
    const std::size_t r = t.size();
    std::vector<std::int64_t> c(r, 0);
    std::int64_t total = 0;
    for (std::int64_t index = 0; index < stride[r]; ++index) {
        if (index > 0) {
            for (std::size_t j = 0;; ++j) {  // the odometer, coordinate 0 fastest
                if (c[j] < t[j]) {
                    ++c[j];
                    ++total;
                    break;
                }
                total -= c[j];
                c[j] = 0;
            }
        }
        std::size_t k = 0;
        while (k < r && c[k] == 0) ++k;
        step(index, std::span<const std::int64_t>(c), k, total);
        if (poller) poller->tick();
    }
}

// The entry count and the total order of the box t, in binary64 (beyond int64 for boxes that
// are refused for it).
std::pair<double, double> box_size(std::span<const std::int64_t> t) {
    double entries = 1, order = 0;
    for (const std::int64_t tk : t) {
        entries *= static_cast<double>(tk) + 1;
        order += static_cast<double>(tk);
    }
    return {entries, order};
}

// The strides of the box t, coordinate 0 fastest; stride[r] is its entry count.
std::vector<std::int64_t> box_strides(std::span<const std::int64_t> t) {
    std::vector<std::int64_t> stride(t.size() + 1, 1);
    for (std::size_t k = 0; k < t.size(); ++k) stride[k + 1] = stride[k] * (t[k] + 1);
    return stride;
}

}  // namespace

double moment_bits_bound(double d, double log2_largest_u, double log2_largest_M) {
    if (d <= 0) return 1;
    const double base = log2_sum(log2_largest_u, 0.5 * (std::log2(d) + log2_largest_M));
    return std::max(1.0, d * base + 1);
}

SteinRecursion::SteinRecursion(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit)
    : r_(t.size()) {
    // Coordinate 0 of the recursion is the one with the largest exponent.
    std::vector<std::size_t> order(r_);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] > t[b]; });
    const bool mean = !y.u.empty();

    // The table of coordinates 1..r-1 and the three layers' entries come first: beyond the
    // limit nothing larger is made. B <= (t_0 + 1)···(t_{r-1} + 1), which fits int64.
    for (std::size_t k = 1; k < r_; ++k) box_ *= t[order[k]] + 1;
    constexpr double entry_bytes = sizeof(Entry);
    if (3.0 * entry_bytes * static_cast<double>(box_) > storage_limit) return;
    t_.resize(r_);
    for (std::size_t k = 0; k < r_; ++k) t_[k] = t[order[k]];
    std::int64_t rest = 0;  // t_1 + ... + t_{r-1}
    for (std::size_t k = 1; k < r_; ++k) rest += t_[k];
    const std::int64_t S = rest + t_[0];

    // count[d]: the entries of the table at distance d from (t_1, ..., t_{r-1}), which are
    // as many as those of total order d: the product of the polynomials 1 + x + ... + x^t_k.
    std::vector<std::int64_t> count(static_cast<std::size_t>(rest) + 1, 0);
    count[0] = 1;
    std::int64_t degree = 0;
    for (std::size_t k = 1; k < r_; ++k) {
        degree += t_[k];
        std::vector<std::int64_t> next(count.size(), 0);
        std::int64_t window = 0;  // count[d - t_k .. d]
        for (std::int64_t d = 0; d <= degree; ++d) {
            window += count[static_cast<std::size_t>(d)];
            if (d - t_[k] - 1 >= 0) window -= count[static_cast<std::size_t>(d - t_[k] - 1)];
            next[static_cast<std::size_t>(d)] = window;
        }
        count.swap(next);
    }
    // below[p][d]: the entries at distance at most d whose distance has the parity p.
    std::vector<std::int64_t> below[2];
    for (std::size_t p = 0; p < 2; ++p) {
        below[p].resize(count.size());
        for (std::size_t d = 0; d < count.size(); ++d)
            below[p][d] = (d > 0 ? below[p][d - 1] : 0) + (d % 2 == p ? count[d] : 0);
    }
    // The entries of layer a (0 for the whole table) that are computed: within distance
    // t_0 - a, and of even total order a + rest - d with a zero mean.
    auto layer_entries = [&](std::int64_t a) {
        const auto reach = static_cast<std::size_t>(a == 0 ? rest : std::min(rest, t_[0] - a));
        if (mean) return below[0][reach] + below[1][reach];
        return below[(a + rest) % 2][reach];
    };

    const double bits_top = moment_bits_bound(static_cast<double>(S), y.log2_largest_u, y.log2_largest_M);
    auto limbs = [&](double order) {
        return std::ceil(moment_bits_bound(order, y.log2_largest_u, y.log2_largest_M) / 64) + 1;
    };
    // The table's integers by total order, the two layers above it at their largest (layer 1)
    // with entries of the top length, and the accumulator and scratch integer.
    double limb_count = 0;
    for (std::size_t d = 0; d < count.size(); ++d) {
        if (!mean && (rest - static_cast<std::int64_t>(d)) % 2 != 0) continue;
        limb_count += static_cast<double>(count[d]) * limbs(static_cast<double>(rest) - static_cast<double>(d));
    }
    const double top_limbs = std::ceil(bits_top / 64) + 1;
    limb_count += 2 * static_cast<double>(t_[0] >= 1 ? layer_entries(1) : 0) * top_limbs + 2 * top_limbs;
    if (3.0 * entry_bytes * static_cast<double>(box_) + 8 * limb_count > storage_limit) return;
    fits_ = true;
    top_bits_ = bits_top;
    // Layers 1..t_0 - rest reach the whole table and alternate between two counts; only
    // the last `rest` layers are counted one by one.
    const std::int64_t full = std::max<std::int64_t>(0, t_[0] - rest);
    entry_count_ = layer_entries(0);
    if (full >= 1) entry_count_ += (full + 1) / 2 * layer_entries(1);
    if (full >= 2) entry_count_ += full / 2 * layer_entries(2);
    for (std::int64_t a = full + 1; a <= t_[0]; ++a) entry_count_ += layer_entries(a);
    nanoseconds_per_entry_ = static_cast<double>(r_ + 1) * (10 + 0.5 * top_limbs);

    M_.reserve(r_ * r_);
    for (std::size_t j = 0; j < r_; ++j)
        for (std::size_t k = 0; k < r_; ++k) M_.push_back(y.M[order[k] + order[j] * y.n]);
    if (mean)
        for (std::size_t k = 0; k < r_; ++k) u_.push_back(y.u[order[k]]);
    stride_.assign(r_, 1);
    for (std::size_t k = r_ - 1; k >= 2; --k) stride_[k - 1] = stride_[k] * (t_[k] + 1);
}

// What one call of moment() holds: the coefficients, the three layers of entries with their
// arenas, and with threads the team and each piece's arenas and integers.
struct SteinRecursion::Tables {
    // A piece's arenas, one per layer, and its integers at the longest length.
    struct PieceState {
        LimbArena arenas[3];
        mpz_class acc, scratch;
    };
    Poller* poller = nullptr;
    bool mean = false;
    std::size_t r = 0;
    std::vector<Coefficient> M, u;
    mpz_class acc, scratch;
    LimbArena arenas[3];
    std::vector<Entry> layers[3];
    std::optional<WorkTeam> team;
    std::size_t piece_count = 0;
    std::vector<PieceState> pieces;
    std::vector<std::int64_t> list;  // a layer's entries, with threads
    std::vector<std::int64_t> d;     // the odometer of a layer's distances

    const Coefficient& m(std::size_t k, std::size_t j) const { return M[k + j * r]; }
    void tick() const {
        if (poller) poller->tick();
    }
};

mpz_class SteinRecursion::moment(Poller* poller, int threads) const {
    if (!fits_) throw Error(ErrorKind::internal, "a moment recursion that does not fit was run");
    Tables tables;
    tables.poller = poller;
    tables.r = r_;
    tables.mean = !u_.empty();
    const std::int64_t largest = *std::max_element(t_.begin(), t_.end());
    tables.M.reserve(r_ * r_);
    for (const mpz_class& x : M_) tables.M.emplace_back(x, largest);
    for (const mpz_class& x : u_) tables.u.emplace_back(x, 1);

    // The accumulator and the scratch integer at the longest length from the start: no
    // reallocation inside the loops.
    mpz_realloc2(tables.acc.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits_) + 64);
    mpz_realloc2(tables.scratch.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits_) + 64);
    // The layers zeroed a slice at a time with a poll after each: tens of megabytes take
    // milliseconds to touch.
    for (auto& layer : tables.layers) {
        const auto size = static_cast<std::size_t>(box_);
        layer.reserve(size);
        while (layer.size() < size) {
            layer.insert(layer.end(), std::min<std::size_t>(size - layer.size(), std::size_t{1} << 16), Entry{});
            if (poller) poller->check_now();
        }
    }

    const int team_size = threads == 1 ? 1 : resolved_threads(threads, box_);
    if (team_size > 1)
        tables.team.emplace(team_size, poller ? &poller->watch() : nullptr, poll_interval(nanoseconds_per_entry_));
    tables.piece_count = tables.team ? static_cast<std::size_t>(4 * team_size) : 0;
    tables.pieces.resize(tables.piece_count);
    for (Tables::PieceState& p : tables.pieces) {
        mpz_realloc2(p.acc.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits_) + 64);
        mpz_realloc2(p.scratch.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits_) + 64);
    }

    fill_first_layer(tables);
    tables.d.assign(r_, 0);
    for (std::int64_t a = 1; a <= t_[0]; ++a) fill_layer(tables, a);
    const Entry result = tables.layers[t_[0] % 3][static_cast<std::size_t>(box_ - 1)];
    mpz_class out;
    if (result.size != 0) {
        __mpz_struct view_storage;
        out = mpz_class(mpz_roinit_n(&view_storage, result.limbs, result.size));
    }
    return out;
}

// Layer 0, the moments of coordinates 1..r-1, in increasing index: an entry needs only
// entries of lower index (c - e_k and c - e_k - e_j for the first nonzero c_k, j >= k).
// With threads, the slices c_1 = b >= 1 (where k = 1) read only the slices below them, and
// each is shared over the team.
void SteinRecursion::fill_first_layer(Tables& tables) const {
    const std::size_t r = r_;
    const bool mean = tables.mean;
    const std::vector<Coefficient>& u = tables.u;
    std::vector<Entry>& J = tables.layers[0];
    // J(c) for the entry of index i: c_j = c_of(j), k the first coordinate with c_k > 0.
    auto entry = [&](std::int64_t index, auto&& c_of, std::size_t k, mpz_class& x, mpz_class& scratch_x,
                     LimbArena& arena) {
        const auto at = [&](std::int64_t i) { return J[static_cast<std::size_t>(i)]; };
        const std::int64_t base = index - stride_[k];
        x = 0;
        if (mean) add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), u[k], 1, at(base));
        if (c_of(k) >= 2)
            add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), tables.m(k, k), c_of(k) - 1, at(base - stride_[k]));
        for (std::size_t j = k + 1; j < r; ++j)
            if (c_of(j) > 0)
                add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), tables.m(k, j), c_of(j), at(base - stride_[j]));
        J[static_cast<std::size_t>(index)] = store(arena, x.get_mpz_t());
    };
    tables.acc = 1;
    J[0] = store(tables.arenas[0], tables.acc.get_mpz_t());
    tables.tick();
    std::vector<std::int64_t> c(r, 0);
    std::int64_t total = 0;  // |c|
    const std::int64_t sequential_end = tables.team && r >= 2 ? stride_[1] : box_;
    for (std::int64_t index = 1; index < sequential_end; ++index) {
        for (std::size_t j = r - 1;; --j) {  // the odometer, coordinate r - 1 fastest
            if (c[j] < t_[j]) {
                ++c[j];
                ++total;
                break;
            }
            total -= c[j];
            c[j] = 0;
        }
        if (!mean && total % 2 != 0) continue;
        std::size_t k = 1;
        while (c[k] == 0) ++k;
        entry(
            index, [&](std::size_t j) { return c[j]; }, k, tables.acc, tables.scratch, tables.arenas[0]);
        tables.tick();
    }
    for (std::int64_t b = 1; tables.team && r >= 2 && b <= t_[1]; ++b) {
        const std::int64_t first = b * stride_[1], size = stride_[1];
        const auto count = static_cast<std::int64_t>(tables.piece_count);
        tables.team->run(count, [&](std::int64_t piece, Poller* piece_poller) {
            Tables::PieceState& p = tables.pieces[static_cast<std::size_t>(piece)];
            for (std::int64_t index = first + size * piece / count; index < first + size * (piece + 1) / count;
                 ++index) {
                // c_1 = b >= 1, so k = 1; the other counts from the index.
                auto c_of = [&](std::size_t j) { return j == 1 ? b : (index / stride_[j]) % (t_[j] + 1); };
                std::int64_t total = b;
                for (std::size_t j = 2; j < r; ++j) total += c_of(j);
                if (!mean && total % 2 != 0) continue;
                entry(index, c_of, 1, p.acc, p.scratch, p.arenas[0]);
                if (piece_poller) piece_poller->tick();
            }
        });
    }
}

// Layer a >= 1 over the entries within distance t_0 - a of the top: c' = t' - d with
// d_1 + ... + d_{r-1} <= t_0 - a, enumerated by an odometer on d. An entry of layer a reads
// only layers a - 1 and a - 2, so the entries of one layer are independent: with threads,
// the layer's list of entries is cut into pieces, each with its own arena and integers.
void SteinRecursion::fill_layer(Tables& tables, std::int64_t a) const {
    const std::size_t r = r_;
    const bool mean = tables.mean;
    const std::vector<Coefficient>& u = tables.u;
    const std::int64_t top = box_ - 1;
    std::int64_t rest = 0;
    for (std::size_t k = 1; k < r; ++k) rest += t_[k];
    std::vector<std::int64_t>& list = tables.list;
    std::vector<std::int64_t>& d = tables.d;
    std::vector<Entry>& J = tables.layers[a % 3];
    const std::vector<Entry>& below = tables.layers[(a - 1) % 3];
    const std::vector<Entry>& two_below = tables.layers[(a - 2 + 3) % 3];
    tables.arenas[a % 3].clear();
    for (Tables::PieceState& p : tables.pieces) p.arenas[a % 3].clear();
    const std::int64_t reach = t_[0] - a;
    // J(c) for the entry of index i, c_0 = a and c_j = c_of(j).
    auto entry = [&](std::int64_t index, auto&& c_of, mpz_class& x, mpz_class& scratch_x, LimbArena& arena) {
        const auto i = static_cast<std::size_t>(index);
        x = 0;
        if (mean) add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), u[0], 1, below[i]);
        if (a >= 2) add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), tables.m(0, 0), a - 1, two_below[i]);
        for (std::size_t j = 1; j < r; ++j) {
            const std::int64_t cj = c_of(j);
            if (cj > 0)
                add_term(x.get_mpz_t(), scratch_x.get_mpz_t(), tables.m(0, j), cj,
                         below[static_cast<std::size_t>(index - stride_[j])]);
        }
        J[i] = store(arena, x.get_mpz_t());
    };
    std::fill(d.begin(), d.end(), 0);
    std::int64_t distance = 0, index = top;
    list.clear();
    for (;;) {
        if (mean || (a + rest - distance) % 2 == 0) {
            if (tables.team) {
                list.push_back(index);
            } else {
                entry(
                    index, [&](std::size_t j) { return t_[j] - d[j]; }, tables.acc, tables.scratch,
                    tables.arenas[a % 3]);
                tables.tick();
            }
        }
        std::size_t j = r - 1;
        for (; j >= 1; --j) {
            if (d[j] < t_[j] && distance < reach) {
                ++d[j];
                ++distance;
                index -= stride_[j];
                break;
            }
            distance -= d[j];
            index += d[j] * stride_[j];
            d[j] = 0;
        }
        if (j < 1) break;
    }
    if (tables.team) {
        const auto size = static_cast<std::int64_t>(list.size());
        const auto count = static_cast<std::int64_t>(tables.piece_count);
        tables.team->run(count, [&](std::int64_t piece, Poller* piece_poller) {
            Tables::PieceState& p = tables.pieces[static_cast<std::size_t>(piece)];
            for (std::int64_t e = size * piece / count; e < size * (piece + 1) / count; ++e) {
                const std::int64_t index = list[static_cast<std::size_t>(e)];
                entry(
                    index, [&](std::size_t j) { return (index / stride_[j]) % (t_[j] + 1); }, p.acc, p.scratch,
                    p.arenas[a % 3]);
                if (piece_poller) piece_poller->tick();
            }
        });
    }
}

bool stein_box(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit, Poller* poller,
               const std::function<void(std::int64_t index, mpz_srcptr J)>& emit) {
    const std::size_t r = t.size();
    const bool mean = !y.u.empty();
    const auto [entries, order] = box_size(t);
    // Every entry within the bound of the highest order, in limbs, and its handle.
    const double top_bits = moment_bits_bound(order, y.log2_largest_u, y.log2_largest_M);
    if (entries * (static_cast<double>(sizeof(Entry)) + 8 * (std::ceil(top_bits / 64) + 1)) > storage_limit)
        return false;
    const std::vector<std::int64_t> stride = box_strides(t);
    const std::int64_t largest = r == 0 ? 0 : *std::max_element(t.begin(), t.end());
    std::vector<Coefficient> M, u;
    M.reserve(r * r);
    for (const mpz_class& x : y.M) M.emplace_back(x, largest);
    for (const mpz_class& x : y.u) u.emplace_back(x, 1);
    auto m = [&](std::size_t k, std::size_t j) -> const Coefficient& { return M[k + j * r]; };

    mpz_class acc, scratch;
    mpz_realloc2(acc.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits) + 64);
    mpz_realloc2(scratch.get_mpz_t(), static_cast<mp_bitcnt_t>(top_bits) + 64);
    LimbArena arena;
    std::vector<Entry> J(static_cast<std::size_t>(stride[r]));
    fill_box(t, stride, poller,
             [&](std::int64_t index, std::span<const std::int64_t> c, std::size_t k, std::int64_t total) {
                 if (index == 0) {
                     acc = 1;
                 } else if (!mean && total % 2 != 0) {
                     acc = 0;  // the odd moments of a centred vector
                 } else {
                     // J(c) = u_k J(c - e_k) + sum_j M_kj (c - e_k)_j J(c - e_k - e_j): (c - e_k)_j = 0
                     // below k.
                     const auto at = [&](std::int64_t i) { return J[static_cast<std::size_t>(i)]; };
                     const std::int64_t base = index - stride[k];
                     acc = 0;
                     if (mean) add_term(acc.get_mpz_t(), scratch.get_mpz_t(), u[k], 1, at(base));
                     if (c[k] >= 2)
                         add_term(acc.get_mpz_t(), scratch.get_mpz_t(), m(k, k), c[k] - 1, at(base - stride[k]));
                     for (std::size_t j = k + 1; j < r; ++j)
                         if (c[j] > 0)
                             add_term(acc.get_mpz_t(), scratch.get_mpz_t(), m(k, j), c[j], at(base - stride[j]));
                 }
                 J[static_cast<std::size_t>(index)] = store(arena, acc.get_mpz_t());
                 emit(index, acc.get_mpz_t());
             });
    return true;
}

bool narrow_stein_fits(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit) noexcept {
    const std::size_t r = t.size();
    const auto [entries, order] = box_size(t);
    // Every partial sum below (r + 1)·2^(top bits): a margin of two bits for the bound's own
    // roundings; a count times an entry of M is within 2^126 as well.
    const double top_bits = moment_bits_bound(order, y.log2_largest_u, y.log2_largest_M);
    if (!(top_bits + std::log2(static_cast<double>(r) + 1) + 2 <= 126)) return false;
    if (!(entries * static_cast<double>(sizeof(__int128)) <= storage_limit)) return false;
    for (const mpz_class& x : y.M)
        if (mpz_sizeinbase(x.get_mpz_t(), 2) > 62) return false;
    for (const mpz_class& x : y.u)
        if (mpz_sizeinbase(x.get_mpz_t(), 2) > 62) return false;
    return true;
}

void set_int128(mpz_class& to, __int128 x) {
    static_assert(sizeof(unsigned long) == 8, "two words of GMP's unsigned long hold 128 bits");
    const bool negative = x < 0;
    const unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(x)
                                                 : static_cast<unsigned __int128>(x);
    mpz_set_ui(to.get_mpz_t(), static_cast<unsigned long>(magnitude >> 64));
    mpz_mul_2exp(to.get_mpz_t(), to.get_mpz_t(), 64);
    mpz_add_ui(to.get_mpz_t(), to.get_mpz_t(), static_cast<unsigned long>(magnitude));
    if (negative) mpz_neg(to.get_mpz_t(), to.get_mpz_t());
}

bool narrow_stein_box(const IntegerNormal& y, std::span<const std::int64_t> t, double storage_limit, Poller* poller,
                      const std::function<void(std::int64_t index, __int128 J)>& emit) {
    if (!narrow_stein_fits(y, t, storage_limit)) return false;
    const std::size_t r = t.size();
    const bool mean = !y.u.empty();
    std::vector<__int128> M(r * r), u(mean ? r : 0);
    for (std::size_t i = 0; i < r * r; ++i) M[i] = mpz_get_si(y.M[i].get_mpz_t());
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = mpz_get_si(y.u[i].get_mpz_t());
    const std::vector<std::int64_t> stride = box_strides(t);
    std::vector<__int128> J(static_cast<std::size_t>(stride[r]));
    fill_box(t, stride, poller,
             [&](std::int64_t index, std::span<const std::int64_t> c, std::size_t k, std::int64_t total) {
                 __int128 acc = 0;
                 if (index == 0) {
                     acc = 1;
                 } else if (mean || total % 2 == 0) {
                     // As in stein_box.
                     const std::int64_t base = index - stride[k];
                     const __int128* m = M.data() + k;  // m[j·r] = M_kj
                     if (mean) acc += u[k] * J[static_cast<std::size_t>(base)];
                     if (c[k] >= 2) acc += m[k * r] * (c[k] - 1) * J[static_cast<std::size_t>(base - stride[k])];
                     for (std::size_t j = k + 1; j < r; ++j)
                         if (c[j] > 0) acc += m[j * r] * c[j] * J[static_cast<std::size_t>(base - stride[j])];
                 }
                 J[static_cast<std::size_t>(index)] = acc;
                 emit(index, acc);
             });
    return true;
}

}  // namespace mvnmoments
