#include "update_client/verify.hpp"

#ifdef OSTREL_HASH_WITH_LIBCRYPTO
#include <openssl/evp.h>
#endif
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "update_client/semver.hpp"

namespace ostrel::update_client {
namespace {

bool is_algorithm(const std::array<std::uint8_t, 2>& alg, std::string_view name) {
  return alg[0] == static_cast<std::uint8_t>(name[0]) &&
         alg[1] == static_cast<std::uint8_t>(name[1]);
}

Status check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id) {
    return make_error("The signature was created with a different key than the one provided");
  }
  return {};
}

Status check_signatures(std::span<const std::uint8_t> package, const PublicKey& key,
                        const Signature& sig, const PackageDigest* digest) {
  const std::uint8_t* message = package.data();
  std::size_t message_size = package.size();
  PackageDigest hash{};
  if (is_algorithm(sig.algorithm, "ED")) {
    if (digest) {
      hash = *digest;
    } else {
      PackageHasher hasher;
      hasher.update(package);
      hash = hasher.finish();
    }
    message = hash.data();
    message_size = hash.size();
  } else if (!is_algorithm(sig.algorithm, "Ed")) {
    return make_error("This signature algorithm is not supported by this implementation");
  }
  const std::string_view failed = "The signature verification failed";
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) !=
      0) {
    return make_error(std::string(failed));
  }
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error(std::string(failed));
  }
  return {};
}

// Both texts name the same version: equal in every part when both parse, else byte for byte.
bool same_version(std::string_view signed_text, std::string_view announced_text) {
  auto signed_version = parse_version(strip_v_prefix(signed_text));
  auto announced = parse_version(strip_v_prefix(announced_text));
  if (signed_version && announced) return *signed_version == *announced;
  return signed_text == announced_text;
}

Status check_signed_version(const Signature& sig, const VerifyRequest& request) {
  const std::string_view comment = sig.trusted_comment;
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    if (field.starts_with("version:")) {
      const std::string_view signed_version = field.substr(8);
      if (same_version(signed_version, request.announced_version)) return {};
      return make_error("The update was signed for version " + std::string(signed_version) +
                        " but the update endpoint announced version " +
                        std::string(request.announced_version) +
                        ". The endpoint response may have been tampered with to force installing "
                        "a different release.");
    }
    start = end + 1;
  }
  if (request.require_signed_version) {
    return make_error(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  return {};
}

}  // namespace

static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);
static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<PackageDigest>);

PackageHasher::PackageHasher() {
#ifdef OSTREL_HASH_WITH_LIBCRYPTO
  crypto_ = EVP_MD_CTX_new();
  if (crypto_ && EVP_DigestInit_ex(crypto_, EVP_blake2b512(), nullptr) == 1) return;
  EVP_MD_CTX_free(crypto_);
  crypto_ = nullptr;
#endif
  if (sodium_init() < 0) return;  // verify_package reports it
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(sodium_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

PackageHasher::~PackageHasher() {
#ifdef OSTREL_HASH_WITH_LIBCRYPTO
  EVP_MD_CTX_free(crypto_);
#endif
}

void PackageHasher::update(std::span<const std::uint8_t> bytes) {
#ifdef OSTREL_HASH_WITH_LIBCRYPTO
  if (crypto_) {
    EVP_DigestUpdate(crypto_, bytes.data(), bytes.size());
    return;
  }
#endif
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(sodium_.data()),
                            bytes.data(), bytes.size());
}

// A digest call that fails leaves a digest no signature matches: the check then fails.
PackageDigest PackageHasher::finish() {
  PackageDigest digest{};
#ifdef OSTREL_HASH_WITH_LIBCRYPTO
  if (crypto_) {
    unsigned int size = 0;
    EVP_DigestFinal_ex(crypto_, digest.data(), &size);
    return digest;
  }
#endif
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(sodium_.data()),
                           digest.data(), digest.size());
  return digest;
}

bool is_prehashed_signature(std::string_view signature) {
  auto sig = read_signature(signature);
  return sig && is_algorithm(sig->algorithm, "ED");
}

Status verify_package(std::span<const std::uint8_t> package, const VerifyRequest& request,
                      const PackageDigest* digest) {
  if (sodium_init() < 0) return make_error("the cryptography library could not be initialised");
  auto key = read_public_key(request.pubkey);
  if (!key) return key.error();
  auto sig = read_signature(request.signature);
  if (!sig) return sig.error();
  if (auto s = check_key_id(*key, *sig); !s) return s;
  if (auto s = check_signatures(package, *key, *sig, digest); !s) return s;
  return check_signed_version(*sig, request);
}

}  // namespace ostrel::update_client
