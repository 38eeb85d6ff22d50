#pragma once
// Checks that a call throws the library's Error of one kind, with its stable identifier.

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace mvnmoments::testing {

template <class Body>
void expect_error(ErrorKind kind, Body&& body) {
    try {
        body();
        ADD_FAILURE() << "no error, expected " << error_identifier(kind);
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_STREQ(error.identifier(), error_identifier(kind));
    }
}

}  // namespace mvnmoments::testing
