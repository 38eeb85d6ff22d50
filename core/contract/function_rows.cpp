#include "core/contract/function_rows.hpp"

#include <cctype>
#include <string>

#include "core/contract/error.hpp"

namespace mvnmoments {

const char* precision_name(Precision precision) noexcept {
    switch (precision) {
        case Precision::binary64: return "double";
        case Precision::binary128: return "quad";
        case Precision::exact: return "exact";
    }
    return "";
}

Precision precision_named(std::string_view name) {
    for (const Precision p : {Precision::binary64, Precision::binary128, Precision::exact}) {
        const std::string_view known = precision_name(p);
        bool same = known.size() == name.size();
        for (std::size_t i = 0; same && i < name.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == known[i];
        if (same) return p;
    }
    throw Error(ErrorKind::type, "the precision must be 'double', 'quad' or 'exact'; got '" + std::string(name) + "'");
}

}  // namespace mvnmoments
