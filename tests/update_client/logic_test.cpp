// The update client's logic that every OS builds: the strict Base64 of minisign texts, reading a
// key and a signature made by the real minisign tool, and staging installer packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "update_client/encoding.hpp"
#include "update_client/stage.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update_client {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path fresh_temp_folder() {
  auto temp = os::temp_folder();
  EXPECT_TRUE(temp.ok());
  std::random_device random;
  const fs::path folder = *temp / ("ostrel-logic-test-" + std::to_string(random()));
  fs::create_directories(folder);
  return folder;
}

TEST(Base64, StrictStandardAlphabetWithExactFill) {
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"TQ==", "M"},
      {"TVo=", "MZ"},
      {"TVog", "MZ "},
      {"+/+/", "\xfb\xff\xbf"},
      {"TQ", std::nullopt},        // fill missing
      {"TQ=", std::nullopt},       // fill short
      {"TQ===", std::nullopt},     // fill too long
      {"TR==", std::nullopt},      // unused bits set: a second text for "M"
      {"TVo=TVo=", std::nullopt},  // text after the fill
      {"TV o=", std::nullopt},     // space
      {"TVo=\n", std::nullopt},    // line break
      {"T", std::nullopt},         // a lone character holds no byte
      {"-_-_", std::nullopt},      // the URL alphabet
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    if (c.decoded) {
      ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error_text();
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded) << c.text;
    } else {
      EXPECT_FALSE(decoded.ok()) << c.text;
    }
  }
  EXPECT_EQ(decode_base64("TV o=").error_text(), "invalid Base64 character at offset 2");
  EXPECT_EQ(decode_base64("TVo").error_text(), "invalid Base64 length 3");
}

// Made with minisign -G and minisign -S -t "timestamp:1<TAB>file:pkg.exe<TAB>version:2.0.4" on
// the bytes "MZ package"; both as the Base64 of the whole file, as the configuration carries them.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTUwNTlDOEYzMjBGNUREClJXVGQ5U0R6eUZsUUFi"
    "K2JkdzdHcW4veGhEOExZR01zVE9BK0ZOVG1aRGhXc1lQZjR5RURzN2tzCg==";
constexpr std::string_view kSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUZDlTRHp5RmxRQVNY"
    "TVpHZTVLZkpEeDVXbDl6UlAzckRjbzEwY294bXBsY1BwUldDZVJKKytiUzdMZDNyczMycnVKL09ucCtSdk84MStDN0Vr"
    "ZWpXOXZYeE9XSU1GVmdjPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxCWZpbGU6cGtnLmV4ZQl2ZXJzaW9uOjIu"
    "MC40Ci9QdFFZbXUwNkUxTklSK2pYdGFYbkVaUFI0SnNtNzZNWFR6VVZmNEYwOGZ1Z3EwUys1ZHpNTFlRK3RHQzFOdEhJ"
    "QnYrSDNqcWhUaXVUanZwamM4RUN3PT0K";

TEST(SignatureFile, ReadsKeyAndSignatureOfTheRealTool) {
  auto key = read_public_key(kPublicKey);
  ASSERT_TRUE(key.ok()) << key.error_text();
  auto sig = read_signature(kSignature);
  ASSERT_TRUE(sig.ok()) << sig.error_text();
  // minisign shows the key id 15059C8F320F5DD: the bytes are stored little-endian.
  const std::array<std::uint8_t, 8> id{0xDD, 0xF5, 0x20, 0xF3, 0xC8, 0x59, 0x50, 0x01};
  EXPECT_EQ(key->key_id, id);
  EXPECT_EQ(sig->key_id, id);
  EXPECT_EQ(sig->algorithm[0], 'E');
  EXPECT_EQ(sig->algorithm[1], 'D');  // prehashed, minisign's default
  EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:pkg.exe\tversion:2.0.4");

  EXPECT_EQ(read_signature(kPublicKey).error_text(), "Invalid encoding in minisign data");
  EXPECT_FALSE(read_public_key("not base64").ok());
}

TEST(Staging, InstallerPackagesInFreshFoldersNeverReused) {
  const fs::path temp = fresh_temp_folder();
  const std::regex folder_name("Ostrel-2\\.0\\.4-updater-[A-Za-z0-9]{6}");
  std::set<fs::path> folders;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [package, name, kind] :
         {std::tuple{std::string("MZ installer"), "Ostrel-2.0.4-installer.exe",
                     InstallerKind::nsis},
          std::tuple{std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12),
                     "Ostrel-2.0.4-installer.msi", InstallerKind::msi}}) {
      auto staged = stage_package(bytes(package), temp, "Ostrel", "2.0.4");
      ASSERT_TRUE(staged.ok()) << staged.error_text();
      EXPECT_TRUE(std::regex_match(staged->folder.filename().string(), folder_name));
      EXPECT_EQ(staged->file, staged->folder / name);
      EXPECT_EQ(staged->kind, kind);
      EXPECT_TRUE(staged->written_from_package);
      EXPECT_EQ(read_all(staged->file), package);
      EXPECT_TRUE(folders.insert(staged->folder).second);
    }
  }
  EXPECT_EQ(stage_package(bytes("#!/bin/sh"), temp, "Ostrel", "2.0.4").error_text(),
            "invalid updater binary format");
  EXPECT_FALSE(stage_package(bytes("MZ"), temp, "../Ostrel", "2.0.4").ok());
  std::error_code ignored;
  fs::remove_all(temp, ignored);
}

#ifdef _WIN32
// The Windows build reads zip packages with its own reader: what is not an archive says so.
TEST(Staging, ZipPackagesGoThroughTheArchiveReader) {
  const fs::path temp = fresh_temp_folder();
  auto staged = stage_package(bytes(std::string("PK\x03\x04 rest", 9)), temp, "Ostrel", "2.0.4");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error_text(), "could not read the zip archive: Not a zip archive");
  std::error_code ignored;
  fs::remove_all(temp, ignored);
}
#endif

}  // namespace
}  // namespace ostrel::update_client
