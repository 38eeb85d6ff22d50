// The toolchain's binary128 operations on bit patterns, for what Quad's fast path leaves to
// them: zeros, subnormals, infinities, NaNs, results at the edges of the range, divisions by
// anything but a small integer.

#include "core/quad.hpp"

#if defined(MVNMOMENTS_FAST_QUAD)

namespace mvnmoments::fast_quad {
namespace {

__float128 value(Bits u) { return float128_of(u); }
Bits bits(__float128 x) { return bits_of(x); }

}  // namespace

Bits toolchain_add(Bits a, Bits b) { return bits(value(a) + value(b)); }
Bits toolchain_multiply(Bits a, Bits b) { return bits(value(a) * value(b)); }
Bits toolchain_divide(Bits a, Bits b) { return bits(value(a) / value(b)); }
Bits toolchain_from_int128(Int128 k) { return bits(static_cast<__float128>(k)); }
double toolchain_to_double(Bits a) { return static_cast<double>(value(a)); }

}  // namespace mvnmoments::fast_quad

#endif  // MVNMOMENTS_FAST_QUAD
