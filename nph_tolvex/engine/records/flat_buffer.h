// Writing and reading the flat forms of result records: fields one after
// the other, little-endian, with every access checked against the buffer.
// A writer or reader that ran out of room stays failed and touches nothing
// further, so a record either fits whole or is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vendrax {

class flat_writer {
 public:
  explicit flat_writer(std::span<unsigned char> buffer) : buffer_(buffer) {}

  template <class T>
  void put(T value) {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                    std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    U bits;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char* out = room(sizeof bits);
    if (!out) return;
    for (std::size_t i = 0; i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  // size bytes: the first min(size, data's) from data, the rest 0.
  void putBytes(const void* data, std::size_t available, std::size_t size) {
    unsigned char* out = room(size);
    if (!out) return;
    const std::size_t n = available < size ? available : size;
    if (n) std::memcpy(out, data, n);
    std::memset(out + n, 0, size - n);
  }
  // The unwritten rest of the buffer, to hand to a record's own flatten;
  // skip() then moves past what it wrote.
  std::span<unsigned char> rest() const { return ok_ ? buffer_.subspan(used_) : std::span<unsigned char>(); }
  void skip(std::size_t size) { room(size); }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  std::size_t used() const { return used_; }

 private:
  unsigned char* room(std::size_t size) {
    if (!ok_ || buffer_.size() - used_ < size) {
      ok_ = false;
      return nullptr;
    }
    unsigned char* out = buffer_.data() + used_;
    used_ += size;
    return out;
  }
  std::span<unsigned char> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

class flat_reader {
 public:
  explicit flat_reader(std::span<const unsigned char> buffer) : buffer_(buffer) {}

  template <class T>
  T get() {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                    std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    const unsigned char* in = room(sizeof(U));
    U bits = 0;
    if (in)
      for (std::size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // The next size bytes (nullptr when the buffer is short).
  const unsigned char* bytes(std::size_t size) { return room(size); }
  std::span<const unsigned char> rest() const {
    return ok_ ? buffer_.subspan(used_) : std::span<const unsigned char>();
  }
  void skip(std::size_t size) { room(size); }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  std::size_t used() const { return used_; }

 private:
  const unsigned char* room(std::size_t size) {
    if (!ok_ || buffer_.size() - used_ < size) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* in = buffer_.data() + used_;
    used_ += size;
    return in;
  }
  std::span<const unsigned char> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace vendrax
