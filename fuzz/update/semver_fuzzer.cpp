// Two versions from the input (split at the first newline): parsing, writing and ordering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update_client/semver.hpp"

using namespace ostrel::update_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  auto a = parse_version(strip_v_prefix(input.substr(0, split)));
  if (!a) return 0;
  auto written = parse_version(a->to_string());
  if (!written || !(*written == *a) || written->to_string() != a->to_string()) __builtin_trap();
  if (compare_versions(*a, *a) != 0 || is_update(*a, *a, false) || is_update(*a, *a, true)) {
    __builtin_trap();
  }
  if (split == std::string_view::npos) return 0;
  auto b = parse_version(strip_v_prefix(input.substr(split + 1)));
  if (!b) return 0;
  // Antisymmetric, and build metadata only decides between versions of equal precedence.
  if (compare_versions(*a, *b) != (0 <=> compare_versions(*b, *a))) __builtin_trap();
  if (compare_precedence(*a, *b) != 0 && compare_precedence(*a, *b) != compare_versions(*a, *b)) {
    __builtin_trap();
  }
  return 0;
}
