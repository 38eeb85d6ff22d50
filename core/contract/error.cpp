#include "core/contract/error.hpp"

namespace mvnmoments {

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
        case ErrorKind::internal: break;
    }
    return "mvnmoments:internal";
}

const char* error_description(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::nargin: return "the wrong number of inputs or outputs, or an option the function does not take";
        case ErrorKind::type: return "an argument of the wrong type or value";
        case ErrorKind::size: return "an input's shape does not fit";
        case ErrorKind::exponent: return "an exponent that is not finite, leaves int64 or rounds below zero";
        case ErrorKind::overflow: return "the number of terms or a binomial weight leaves its integer range";
        case ErrorKind::eig: return "the symmetric eigensolver failed";
        case ErrorKind::memory: return "the working storage could not be allocated";
        case ErrorKind::interrupted: return "the evaluation was interrupted";
        case ErrorKind::partials:
            return "partial sums that do not belong to the problem or do not cover its blocks once";
        case ErrorKind::file: return "a file that cannot be read or does not hold what it should";
        case ErrorKind::covariance: return "a covariance that is not positive semidefinite";
        case ErrorKind::internal: break;
    }
    return "a fault of the library";
}

}  // namespace mvnmoments
