#pragma once
// The reference the tests of Quad compare it with, bit for bit: the toolchain's __float128,
// or long double where that is binary128 (AArch64 Linux). MVNMOMENTS_BINARY128_REFERENCE is
// defined where there is one and Quad is the library's own class.

#include <cfloat>
#include <cstring>

#include "core/arithmetic/quad.hpp"

#if defined(MVNMOMENTS_FAST_QUAD) && (defined(__SIZEOF_FLOAT128__) || LDBL_MANT_DIG == 113)
#define MVNMOMENTS_BINARY128_REFERENCE 1

namespace mvnmoments::testing {
#if defined(__SIZEOF_FLOAT128__)
using Binary128 = __float128;
#else
using Binary128 = long double;
#endif

// The reference's value of 128 bits, and the bits of a reference value.
inline Binary128 quad_of(fast_quad::Bits u) {
    Binary128 x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline fast_quad::Bits bits(Binary128 x) {
    fast_quad::Bits u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
}  // namespace mvnmoments::testing

#endif
