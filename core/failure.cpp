#include "core/failure.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace mvnmoments {

Failure current_failure() noexcept {
    auto make = [](ErrorKind kind, const char* message) {
        Failure failure;
        try {
            failure.kind = kind;
            failure.identifier = error_identifier(kind);
            failure.message = message;
        } catch (...) {  // no memory for the text: the kind still tells what happened
        }
        return failure;
    };
    try {
        throw;
    } catch (const Error& e) {
        return make(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
        return make(ErrorKind::memory, "not enough memory for the working storage of this moment");
    } catch (const std::length_error&) {
        return make(ErrorKind::memory, "the working storage of this moment exceeds any possible allocation");
    } catch (const std::exception& e) {
        return make(ErrorKind::internal, e.what());
    } catch (...) {
        return make(ErrorKind::internal, "unexpected failure");
    }
}

}  // namespace mvnmoments
