// A zip archive's bytes, read little-endian; every read is bounds-checked by the caller through
// has().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ostrel::update_client {

class ZipBytes {
 public:
  explicit ZipBytes(std::span<const std::uint8_t> data) : data_(data) {}
  [[nodiscard]] bool has(std::uint64_t at, std::uint64_t n) const {
    return at <= data_.size() && n <= data_.size() - at;
  }
  [[nodiscard]] std::uint64_t le(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | data_[at + static_cast<std::uint64_t>(i)];
    return v;
  }
  [[nodiscard]] std::string text(std::uint64_t at, std::uint64_t n) const {
    return {reinterpret_cast<const char*>(data_.data() + at), static_cast<std::size_t>(n)};
  }
  [[nodiscard]] std::span<const std::uint8_t> span(std::uint64_t at, std::uint64_t n) const {
    return data_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  }
  [[nodiscard]] std::uint64_t size() const { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace ostrel::update_client
