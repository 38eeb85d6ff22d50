#pragma once
// A caller's binary64 array seen in the floating type F of an evaluator: the array itself when
// F is double, an exact Quad copy (made once per call) otherwise.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace mvnmoments {

template <class F>
class Widened {
public:
    Widened(const double* x, std::size_t count) {
        if constexpr (std::is_same_v<F, double>) {
            data_ = x;
        } else {
            copy_ = std::vector<F>(x, x + count);  // each element converted exactly
            data_ = copy_.data();
        }
    }
    const F* data() const noexcept { return data_; }
    const F& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    std::vector<F> copy_;
    const F* data_ = nullptr;
};

}  // namespace mvnmoments
