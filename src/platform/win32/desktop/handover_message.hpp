// The message a later start hands to the running instance: its working folder and its arguments.
// Pure data, no system calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::win32 {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// The most a message may hold; a later start's command line is far smaller.
inline constexpr std::size_t kMaxHandoverBytes = std::size_t{1} << 20;

// Layout: the tag "OSH1", then the number of texts (the folder and each argument) and each text,
// its length before its bytes; numbers are 32-bit little-endian.
std::string encode_handover(const Handover& handover);

// None for anything that is not exactly such a message within kMaxHandoverBytes.
std::optional<Handover> decode_handover(std::string_view message);

}  // namespace ostrel::win32
