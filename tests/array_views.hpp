#pragma once
// Inputs as a host hands them to the shared shape checker: a vector's elements as an
// rows-by-columns(-by-pages) array, column-major.

#include <cstdint>
#include <vector>

#include "core/contract/moment_arguments.hpp"

namespace mvnmoments::testing {

inline ArrayView matrix(const std::vector<double>& data, std::int64_t rows, std::int64_t columns,
                        std::int64_t pages = 1) {
    return {data.data(), static_cast<std::int64_t>(data.size()), {rows, columns, pages}, pages == 1 ? 2 : 3};
}
inline ArrayView vector(const std::vector<double>& data) {
    return matrix(data, static_cast<std::int64_t>(data.size()), 1);
}

}  // namespace mvnmoments::testing
