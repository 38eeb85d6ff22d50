#pragma once
// Whether a stretch of binary64 arithmetic was exact, from the processor's inexact flag. Each
// thread has a flag of its own (x86-64's MXCSR, AArch64's FPSR), so that a block summed on
// any thread watches its own operations, and nothing else's.
//
// The compiler treats floating-point operations as free of side effects, and so does not
// order them against the calls that read and set the flag. The values a watched stretch
// computes therefore pass through fence(): an empty asm that takes them and hands them back,
// so that every operation that made them runs before it and every one that uses them after;
// clobbering memory, it stays in order with the flag's calls, and loads after it are not
// moved before it. A watch is then sound as long as the stretch reads its operands from memory
// the watch's calls could reach, or fences them after the watch begins (clang, for one,
// computes from values in registers, or in locals no call can see, before such a call), and
// every value it hands on is fenced where it is read or set aside. An operation that is not
// the stretch's own but falls inside it (a bound's arithmetic) can only raise the flag, which
// costs the answer, never its truth.

#include <cfenv>

namespace mvnmoments {

template <class T>
inline void fence_one(T& value) noexcept {
    asm volatile("" : "+m"(value) : : "memory");
}

template <class... T>
inline void fence(T&... values) noexcept {
    (fence_one(values), ...);
}

class InexactWatch {
public:
    // Clears the flag; the caller's is raised again at the end, as it was.
    InexactWatch() noexcept;
    ~InexactWatch();
    InexactWatch(const InexactWatch&) = delete;
    InexactWatch& operator=(const InexactWatch&) = delete;

    // Whether no operation since the watch began raised the flag (a rounding, an underflow
    // that lost bits, an overflow); `results`, the values the operations gave, fenced first.
    template <class... T>
    bool exact(T&... results) noexcept {
        fence(results...);
        return flag_clear();
    }

    // Runs `aside` (arithmetic that is not the watched stretch's, such as a bound's), with the
    // flag as it was before it; `live`, the stretch's values held across it, fenced on both
    // sides.
    template <class Aside, class... T>
    void apart(Aside&& aside, T&... live) {
        fence(live...);
        const bool clear = flag_clear();
        aside();
        reset(clear);
        fence(live...);
    }

private:
#if defined(__x86_64__) && defined(__SSE2__)
    // binary64 is SSE arithmetic here: its flags are MXCSR's, the inexact one bit 5 (PE). Read
    // and written directly, a few cycles each, where <cfenv> would save and load the x87
    // environment as well.
    static constexpr unsigned inexact_bit = 0x20;
    static unsigned status() noexcept {
        unsigned csr;
        asm volatile("stmxcsr %0" : "=m"(csr) : : "memory");
        return csr;
    }
    static void set_status(unsigned csr) noexcept { asm volatile("ldmxcsr %0" : : "m"(csr) : "memory"); }
    static bool flag_clear() noexcept { return (status() & inexact_bit) == 0; }
    static void reset(bool clear) noexcept {
        const unsigned csr = status();
        set_status(clear ? csr & ~inexact_bit : csr | inexact_bit);
    }
#else
    static bool flag_clear() noexcept;
    static void reset(bool clear) noexcept;
#endif
    bool raised_before_;
};

}  // namespace mvnmoments
