#pragma once
// The fuzzer's bytes read as the choices of a call, front to back; past their end every read
// gives zeros, so that any input, the empty one too, is a whole call.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace mvnmoments::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - at_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    // sizeof(T) bytes as the machine holds a T, zeros past the end.
    template <class T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t count = remaining() < sizeof(T) ? remaining() : sizeof(T);
        if (count > 0) std::memcpy(bytes, data_ + at_, count);
        at_ += count;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // A length byte (at most `longest`), then that many bytes.
    std::string text(std::size_t longest) {
        std::size_t length = byte() % (longest + 1);
        if (length > remaining()) length = remaining();
        std::string out(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace mvnmoments::fuzz
