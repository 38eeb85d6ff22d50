// The toolchain's binary128 operations on bit patterns, for what Quad's fast path leaves to
// them: zeros, subnormals, infinities, NaNs, results at the edges of the range, divisions by
// anything but a small integer.

#include "core/arithmetic/quad.hpp"

#if defined(MVNMOMENTS_FAST_QUAD) && !defined(MVNMOMENTS_SOFT_QUAD)

#include <emmintrin.h>

namespace mvnmoments::fast_quad {
namespace {

// The 128 bits between the integer registers and a vector register without a round trip
// through memory: GCC moves an unsigned __int128 into an XMM register by two 8-byte stores
// and one 16-byte load, which the processor cannot forward (a stall of some 15 cycles
// before every call into the toolchain's routines, which take their operands in XMM).
__float128 value(Bits u) {
    const __m128i v = _mm_set_epi64x(static_cast<long long>(u >> 64), static_cast<long long>(u));
    return std::bit_cast<__float128>(v);
}
Bits bits(__float128 x) {
    const __m128i v = std::bit_cast<__m128i>(x);
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    return (Bits(high) << 64) | low;
}

}  // namespace

Bits toolchain_add(Bits a, Bits b) { return bits(value(a) + value(b)); }
Bits toolchain_subtract(Bits a, Bits b) { return bits(value(a) - value(b)); }
Bits toolchain_multiply(Bits a, Bits b) { return bits(value(a) * value(b)); }
Bits toolchain_divide(Bits a, Bits b) { return bits(value(a) / value(b)); }
Bits toolchain_from_double(double x) { return bits(static_cast<__float128>(x)); }
double toolchain_to_double(Bits a) { return static_cast<double>(value(a)); }

}  // namespace mvnmoments::fast_quad

#endif
