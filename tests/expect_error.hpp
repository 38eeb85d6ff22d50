#pragma once
// Checks that a call throws the library's Error of one kind, with its stable identifier.

#include <gtest/gtest.h>

#include <string>

#include "core/contract/error.hpp"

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

// The message of the Error of that kind body() throws ("", and a failure, for anything else).
template <class Body>
std::string error_message(ErrorKind kind, Body&& body) {
    try {
        body();
        ADD_FAILURE() << "no error, expected " << error_identifier(kind);
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        return error.what();
    }
    return "";
}

}  // namespace mvnmoments::testing
