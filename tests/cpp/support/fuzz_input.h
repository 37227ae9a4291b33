#pragma once

// Turns an arbitrary byte string into the structured values the fuzz checks need. Reading past
// the end yields zeros, so every input, even an empty one, describes a complete case.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

namespace tarnvel::fuzz {

class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8() { return pos_ < data_.size() ? data_[pos_++] : 0; }

  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }

  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
  }

  // A value in [lo, hi], both ends included.
  std::uint64_t in_range(std::uint64_t lo, std::uint64_t hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span = hi - lo + 1;
    return lo + (span <= 0x10000 ? u16() % span : u32() % span);
  }

  bool flag() { return (u8() & 1) != 0; }

  std::size_t remaining() const { return data_.size() - pos_; }

  // The unread bytes, consumed.
  std::span<const std::uint8_t> rest() {
    auto tail = data_.subspan(pos_);
    pos_ = data_.size();
    return tail;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Concatenates the printed forms of its arguments, for fault descriptions.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  return text.str();
}

}  // namespace tarnvel::fuzz
