#include "core/contract/failure.hpp"

#include "core/contract/memory_error.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace mvnmoments {

Failure current_failure() noexcept {
    auto make = [](ErrorKind kind, const char* message) {
        Failure failure;
        try {
            failure.kind = kind;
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
        return make(ErrorKind::memory, no_memory_message);
    } catch (const std::length_error&) {
        return make(ErrorKind::memory, too_large_message);
    } catch (const std::exception& e) {
        return make(ErrorKind::internal, e.what());
    } catch (...) {
        return make(ErrorKind::internal, "unexpected failure");
    }
}

}  // namespace mvnmoments
