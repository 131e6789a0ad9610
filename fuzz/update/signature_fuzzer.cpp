// Signature texts against a fixed key. The first byte chooses whether the rest is the Base64 text
// as received, or the signature file itself (encoded here, to reach the line readers).
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update_client/verify.hpp"

using namespace ostrel::update_client;

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A public key file of an all-zero key with key id 0102030405060708.
std::string fixed_pubkey() {
  std::string raw = "Ed";
  raw += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  raw += std::string(32, '\0');
  return base64("untrusted comment: fuzz key\n" + base64(raw) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string pubkey = fixed_pubkey();
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string signature = data[0] & 1 ? base64(rest) : std::string(rest);
  const std::vector<std::uint8_t> package = {'M', 'Z', 0, 1, 2, 3};
  (void)read_public_key(signature);
  (void)verify_package(package, {pubkey, signature, "2.0.4", (data[0] & 2) != 0});
  return 0;
}
