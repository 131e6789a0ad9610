// Signatures made by the real minisign tool, checked by our verification.
#include <gtest/gtest.h>
#include <sodium.h>

#include "support.hpp"
#include "update_client/encoding.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update_client {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::MinisignKey;
using testing::release_key;

const std::vector<std::uint8_t> kPackage = bytes_of("MZ the package bytes\x00\x01\x02 end");

Status verify(const std::string& signature, std::string_view announced = "2.0.5",
              bool require_version = false,
              const std::string& pubkey = release_key().pubkey_text()) {
  return verify_package(kPackage, {pubkey, signature, announced, require_version});
}

// Decodes a signature text, lets `edit` change its lines, encodes it again.
std::string edited(const std::string& signature,
                   const std::function<void(std::vector<std::string>&)>& edit) {
  auto decoded = decode_base64(signature);
  std::string text(decoded->begin(), decoded->end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  edit(lines);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return base64(out);
}

TEST(Verify, PrehashedAndLegacySignaturesOfTheSamePackage) {
  for (bool legacy : {false, true}) {
    const std::string sig = release_key().sign(kPackage, "timestamp:1\tversion:2.0.5", legacy);
    EXPECT_TRUE(verify(sig).ok()) << "legacy " << legacy << ": " << verify(sig).error_text();
    auto read = read_signature(sig);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::string(read->algorithm.begin(), read->algorithm.end()), legacy ? "Ed" : "ED");
  }
}

// The hash of a package fed in pieces of any size is libsodium's one-shot BLAKE2b-512 of it: the
// hash a prehashed signature signs.
TEST(Verify, PackageHashInPiecesIsTheOneShotHash) {
  ASSERT_GE(sodium_init(), 0);
  for (std::size_t size : {0UL, 1UL, 127UL, 128UL, 129UL, (1UL << 20) + 3}) {
    std::vector<std::uint8_t> package(size);
    for (std::size_t i = 0; i < size; ++i) package[i] = static_cast<std::uint8_t>(i * 131 + 7);
    PackageDigest expected{};
    crypto_generichash(expected.data(), expected.size(), package.data(), package.size(), nullptr,
                       0);
    for (std::size_t piece : {1UL, 100UL, 65536UL}) {
      PackageHasher hasher;
      for (std::size_t at = 0; at < size; at += piece) {
        hasher.update({package.data() + at, std::min(piece, size - at)});
      }
      EXPECT_EQ(hasher.finish(), expected) << size << " bytes in pieces of " << piece;
    }
  }
}

TEST(Verify, RefusesChangedBytesOtherKeysAndChangedComments) {
  const std::string sig = release_key().sign(kPackage, "timestamp:1\tversion:2.0.5");
  auto flipped = kPackage;
  flipped[3] ^= 0x01;
  for (bool legacy : {false, true}) {
    const std::string s = release_key().sign(kPackage, "c", legacy);
    auto result = verify_package(flipped, {release_key().pubkey_text(), s, "2.0.5", false});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "The signature verification failed");
  }

  const MinisignKey other("other");
  auto other_key = verify(other.sign(kPackage, "version:2.0.5"));
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error_text(),
            "The signature was created with a different key than the one provided");

  // A trusted comment changed after signing fails the global signature.
  auto comment =
      verify(edited(sig, [](auto& lines) { lines[2] = "trusted comment: version:2.0.5"; }));
  ASSERT_FALSE(comment.ok());
  EXPECT_EQ(comment.error_text(), "The signature verification failed");

  auto algorithm = verify(edited(sig, [](auto& lines) {
    auto raw = decode_base64(lines[1]).value();
    raw[1] = 'X';
    lines[1] = base64(std::string(raw.begin(), raw.end()));
  }));
  ASSERT_FALSE(algorithm.ok());
  EXPECT_EQ(algorithm.error_text(),
            "This signature algorithm is not supported by this implementation");
}

TEST(Verify, SignedVersion) {
  const std::string tampering =
      "The update was signed for version 2.0.4 but the update endpoint announced version 2.0.5. "
      "The "
      "endpoint response may have been tampered with to force installing a different release.";
  const std::string require =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
      "`requireSignedVersion`.";
  const struct {
    const char* comment;
    const char* announced;
    bool require;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1\tfile:p.exe\thashed", "2.0.5", false, ""},
      {"timestamp:1\tfile:p.exe\thashed", "2.0.5", true, require},
      {"timestamp:1\tversion:2.0.4", "2.0.5", false, tampering},
      {"timestamp:1\tversion:2.0.4", "2.0.5", true, tampering},
      {"version:v2.0.5\tfile:p.exe", "2.0.5", true, ""},
      {"version:2.0.5+build.1", "2.0.5+build.1", false, ""},
      {"version:2.0.5+build.1", "2.0.5", false,
       "The update was signed for version 2.0.5+build.1 but the update endpoint announced version "
       "2.0.5. The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"version:nightly", "nightly", false, ""},
      {"version:2.0.5\tversion:2.0.4", "2.0.5", false, ""},  // the first field counts
      {"xversion:2.0.4", "2.0.5", false, ""},
  };
  for (const auto& c : cases) {
    const std::string sig = release_key().sign(kPackage, c.comment);
    auto result = verify(sig, c.announced, c.require);
    EXPECT_EQ(result.ok() ? "" : result.error_text(), c.error) << c.comment;
  }
}

TEST(Verify, RefusesMalformedKeysAndSignatures) {
  const std::string sig = release_key().sign(kPackage, "version:2.0.5");
  const struct {
    std::string pubkey;
    std::string signature;
    std::string error;
  } cases[] = {
      {"not*base64", sig,
       "the public key is not valid Base64: invalid Base64 character at offset 3"},
      {release_key().pubkey_text(), sig.substr(1),
       "the signature is not valid Base64: invalid Base64 length " +
           std::to_string(sig.size() - 1)},
      {release_key().pubkey_text(), base64("untrusted comment: \xff\n"),
       "the signature is not UTF-8 text: invalid UTF-8 at byte 19"},
      {base64("untrusted comment: x\n"), sig, "Invalid encoding in minisign data"},
      {release_key().pubkey_text(), edited(sig, [](auto& l) { l.pop_back(); }),
       "Invalid encoding in minisign data"},
      {release_key().pubkey_text(), edited(sig, [](auto& l) { l[2] = "trusted comment:"; }),
       "Invalid encoding in minisign data"},
      {release_key().pubkey_text(), edited(sig, [](auto& l) { l[2] = "Trusted comment: x"; }),
       "Invalid encoding in minisign data"},
      {release_key().pubkey_text(), edited(sig, [](auto& l) { l[1] = l[1].substr(4); }),
       "Invalid encoding in minisign data"},
      {release_key().pubkey_text(), edited(sig, [](auto& l) { l[3] = "AAAA"; }),
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto result = verify_package(kPackage, {c.pubkey, c.signature, "2.0.5", false});
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error_text(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::update_client
