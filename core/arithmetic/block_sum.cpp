#include "core/arithmetic/block_sum.hpp"

namespace mvnmoments {

const char* sum_format_name(SumFormat format) noexcept {
    switch (format) {
        case SumFormat::binary64: return "binary64";
        case SumFormat::binary128: return "binary128";
        case SumFormat::exact_integer: return "exact integer";
    }
    return nullptr;
}

}  // namespace mvnmoments
