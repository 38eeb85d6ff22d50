#pragma once
// A failure as every host reports it: its kind (whose error_identifier() every host passes on)
// and its message. Hosts
// only translate a Failure into their own conventions (a MATLAB error, a Python exception, an
// exit status, a C status code); none of them inspects exceptions itself.

#include <string>

#include "core/contract/error.hpp"

namespace mvnmoments {

struct Failure {
    ErrorKind kind = ErrorKind::internal;
    std::string message;
};

// The failure of the exception being handled: an Error as it is, a failed allocation as
// Error(memory), anything else as Error(internal). Call only from a catch block.
Failure current_failure() noexcept;

}  // namespace mvnmoments
