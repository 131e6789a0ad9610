// Reading minisign key and signature texts: Base64 outside, then lines of text, then fixed-size
// Base64 fields. Needs no cryptography, so it builds wherever the update client's logic does.
#include <algorithm>
#include <vector>

#include "update_client/encoding.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update_client {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// Base64, then UTF-8: the outer layer of both the key and the signature text.
Result<std::string> decode_outer_text(std::string_view text, std::string_view what) {
  auto bytes = decode_base64(text);
  if (!bytes) return make_error(std::string(what) + " is not valid Base64: " + bytes.error_text());
  std::string decoded(bytes->begin(), bytes->end());
  if (auto utf8 = check_utf8(decoded); !utf8) {
    return make_error(std::string(what) + " is not UTF-8 text: " + utf8.error_text());
  }
  return decoded;
}

// Lines without their line breaks; a carriage return before a line feed is not part of a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A Base64 line of exactly `size` bytes.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view line) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != N) return make_error(std::string(kInvalidEncoding));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  auto file = decode_outer_text(text, "the public key");
  if (!file) return file.error();
  const auto lines = split_lines(*file);
  if (lines.size() < 2) return make_error(std::string(kInvalidEncoding));
  auto raw = decode_fixed<42>(lines[1]);
  if (!raw) return raw.error();
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return make_error("This signature algorithm is not supported by this implementation");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  auto file = decode_outer_text(text, "the signature");
  if (!file) return file.error();
  const auto lines = split_lines(*file);
  if (lines.size() < 4) return make_error(std::string(kInvalidEncoding));
  auto line2 = decode_fixed<74>(lines[1]);
  if (!line2) return line2.error();
  if (!lines[2].starts_with(kTrustedCommentPrefix))
    return make_error(std::string(kInvalidEncoding));
  auto line4 = decode_fixed<64>(lines[3]);
  if (!line4) return line4.error();
  Signature sig;
  std::copy_n(line2->begin(), 2, sig.algorithm.begin());
  std::copy_n(line2->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(line2->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  sig.global_signature = *line4;
  return sig;
}

}  // namespace ostrel::update_client
