#pragma once
// The one error type of the library. Every failure carries a stable identifier that the host
// layers pass on unchanged ("mvnmoments:type", ...), and a message that says what was
// expected and what was given.

#include <stdexcept>
#include <string>

namespace mvnmoments {

enum class ErrorKind {
    nargin,       // wrong number of inputs or outputs
    type,         // an input that is not a real, full double array
    size,         // an array with fewer elements than its dimensions require
    exponent,     // an exponent that is not finite, leaves int64, or rounds below zero
    overflow,     // the walk's count or a binomial weight leaves its integer range
    eig,          // the symmetric eigensolver failed
    memory,       // the working storage could not be allocated
    interrupted,  // the caller's interrupt check stopped the evaluation
    partials,     // partial sums that do not belong to the problem or do not cover its blocks once
    file,         // a file that cannot be read or does not hold what it should
    covariance,   // a covariance that is not positive semidefinite (a clearly negative eigenvalue)
    internal,     // anything else: a fault of the library
};

// "mvnmoments:nargin", "mvnmoments:type", ...
const char* error_identifier(ErrorKind kind) noexcept;
// What the kind means, in a few words ("an input's shape does not fit").
const char* error_description(ErrorKind kind) noexcept;

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }
    const char* identifier() const noexcept { return error_identifier(kind_); }

private:
    ErrorKind kind_;
};

}  // namespace mvnmoments
