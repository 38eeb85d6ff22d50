#include "core/error.hpp"

namespace mvnmoments {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a kind added without its case.
const char* error_identifier(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::nargin: return "mvnmoments:nargin";
        case ErrorKind::type: return "mvnmoments:type";
        case ErrorKind::size: return "mvnmoments:size";
        case ErrorKind::exponent: return "mvnmoments:exponent";
        case ErrorKind::overflow: return "mvnmoments:overflow";
        case ErrorKind::eig: return "mvnmoments:eig";
        case ErrorKind::memory: return "mvnmoments:memory";
        case ErrorKind::interrupted: return "mvnmoments:interrupted";
        case ErrorKind::partials: return "mvnmoments:partials";
        case ErrorKind::file: return "mvnmoments:file";
        case ErrorKind::covariance: return "mvnmoments:covariance";
        // Breaking out shares the return below with values outside the enumeration: a kind cast
        // from 99 also gets the internal identifier instead of running off the end.
        case ErrorKind::internal: break;
    }
    return "mvnmoments:internal";
}

}  // namespace mvnmoments
