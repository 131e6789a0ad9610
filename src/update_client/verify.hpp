// Verification of a package against a minisign signature, one step per function, in the order of
// the file format: public key, signature lines, key id, algorithm, signatures, signed version.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_md_ctx_st;  // libcrypto's digest state

namespace ostrel::update_client {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" (the bytes themselves) or "ED" (prehashed)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the Base64 of a minisign public key file.
Result<PublicKey> read_public_key(std::string_view text);
// `text` is the Base64 of a minisign signature file.
Result<Signature> read_signature(std::string_view text);

struct VerifyRequest {
  std::string_view pubkey;     // Base64 of the public key file
  std::string_view signature;  // Base64 of the signature file
  std::string_view announced_version;
  bool require_signed_version = false;
};

// The BLAKE2b-512 hash of a package: what a prehashed ("ED") signature signs.
using PackageDigest = std::array<std::uint8_t, 64>;

// Hashes a package piece by piece, as its bytes arrive. libcrypto's BLAKE2b ran about twice as
// fast as libsodium's where we measured it; libsodium's is used where libcrypto offers none, and
// in builds without libcrypto (Windows).
class PackageHasher {
 public:
  PackageHasher();
  ~PackageHasher();
  PackageHasher(const PackageHasher&) = delete;
  PackageHasher& operator=(const PackageHasher&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  [[nodiscard]] PackageDigest finish();

 private:
  ::evp_md_ctx_st* crypto_ = nullptr;                    // libcrypto's state, when it has one
  alignas(64) std::array<unsigned char, 384> sodium_{};  // else libsodium's BLAKE2b state
};

// True when `signature` reads as a prehashed ("ED") signature, so the package can be hashed while
// it downloads and handed to verify_package as `digest`.
bool is_prehashed_signature(std::string_view signature);

// Ok when the signature verifies for `package` and, when it names one, for the announced version.
// `digest`, when given, is the package's hash computed on the way; it is used only for a
// prehashed signature, and the checks and their texts are the same either way.
Status verify_package(std::span<const std::uint8_t> package, const VerifyRequest& request,
                      const PackageDigest* digest = nullptr);

}  // namespace ostrel::update_client
