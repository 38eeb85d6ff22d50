#pragma once
// Every moment below s in one call: the box of E[x_1^a_1 ··· x_n^a_n] (or of the forms'
// E[prod (x'A_i x)^a_i]) over 0 <= a <= s, s the rounded exponents, each entry with exactly the
// bits of the single call with exponents a and the same options. Entries are in column-major
// order, a_1 fastest, as MATLAB holds an array of size [s_1 + 1, ..., s_k + 1].

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/function_table.hpp"

namespace mvnmoments {

// A box has at most 32 exponents in every host, NumPy's most dimensions of an array.
inline constexpr std::size_t most_box_exponents = 32;

// The box's extents s_i + 1 (one per exponent: n for the normal vector, p for the forms) and
// its entry count, checked before anything of it is made: Error(exponent) for exponents that
// are no moment's, Error(size) beyond most_box_exponents, Error(overflow) where a single call
// of the box would refuse its binomial weights, and Error(memory) when the call cannot hold
// at once what it holds at its peak: `host_bytes_per_entry` for every entry (what the host
// makes for the result, the accuracies and their copies; each host states its own where it
// makes them), the working copies of the matrices, and in the precision 'exact' the box's
// table (or one single call's).
struct MomentBox {
    std::vector<std::int64_t> extent;
    std::int64_t count = 0;
};
MomentBox moment_box(const FunctionRow& row, const MomentArguments& arguments, std::optional<Precision> precision,
                     double host_bytes_per_entry);

// The box into `moments` (and `accuracies`, unless empty), each of box.count entries.
void evaluate_box(const FunctionRow& row, const MomentArguments& arguments, const MomentBox& box,
                  const EvaluationOptions& options, std::optional<Precision> precision, std::span<double> moments,
                  std::span<Accuracy> accuracies);

// The exponents a of entry `index` of the box, one per extent.
template <class T>
void box_exponents(const MomentBox& box, std::int64_t index, std::span<T> a) {
    for (std::size_t k = 0; k < box.extent.size(); ++k) {
        a[k] = static_cast<T>(index % box.extent[k]);
        index /= box.extent[k];
    }
}

// The entries of moments with these accuracies worth the warning mvnmoments:inaccurate (exact
// ones never): how many, and the worst of them (the largest bound relative to its moment).
struct InaccurateEntries {
    std::size_t count = 0;
    std::size_t worst = 0;
};
InaccurateEntries inaccurate_entries(std::span<const double> moments, std::span<const Accuracy> accuracies);

// The one warning a box earns, or "" when none: how many entries have fewer certain digits
// than warned (exact ones never), and the text of the worst (the largest bound relative to its
// moment), naming its exponents; ask_exact is how the host asks for 'exact'.
std::string box_inaccuracy_message(const MomentBox& box, std::span<const double> moments,
                                   std::span<const Accuracy> accuracies, std::string_view ask_exact);

}  // namespace mvnmoments
