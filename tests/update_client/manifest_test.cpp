// Reading manifests, choosing the platform entry, and filling in endpoint addresses.
#include <gtest/gtest.h>

#include "update_client/choose.hpp"
#include "update_client/endpoint.hpp"
#include "update_client/manifest.hpp"

namespace ostrel::update_client {
namespace {

using nlohmann::json;

const json kEntry = {{"url", "https://u.example/p.exe"}, {"signature", "sig"}};

TEST(Manifest, ReadsBothForms) {
  auto flat = read_manifest(json::parse(R"({"version":"vv2.1.0","notes":null,
      "pub_date":"2024-05-01T12:00:00Z","url":"https://u.example/a b.exe","signature":"s"})"));
  ASSERT_TRUE(flat.ok()) << flat.error_text();
  EXPECT_EQ(flat->version.to_string(), "2.1.0");
  EXPECT_FALSE(flat->notes);
  ASSERT_TRUE(flat->pub_date);
  EXPECT_EQ(flat->pub_date->unix_seconds, 1714564800);
  ASSERT_TRUE(flat->flat);
  EXPECT_EQ(flat->flat->url, "https://u.example/a%20b.exe");

  // With `platforms`, the top-level url and signature do not count, not even when unusable.
  auto platform = read_manifest(
      json{{"name", "2.1.0"}, {"url", 5}, {"platforms", {{"windows-x86_64", kEntry}}}});
  ASSERT_TRUE(platform.ok()) << platform.error_text();
  EXPECT_FALSE(platform->flat);
  EXPECT_EQ(platform->platforms->at("windows-x86_64").signature, "sig");
}

TEST(Manifest, RefusesInvalidManifestsWithTheirReason) {
  const struct {
    json manifest;
    const char* error;
  } cases[] = {
      {json{{"version", "2.1.0"}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {json{{"version", "2.1.0"}, {"url", "https://u.example/p"}, {"signature", nullptr}},
       "the `signature` field was not set on the updater response"},
      {json{{"version", "2.1.0"},
            {"pub_date", "yesterday"},
            {"url", "https://u/p"},
            {"signature", "s"}},
       "invalid value for `pub_date`: input contains invalid characters"},
      {json{{"version", "2.1.0"}, {"name", "2.1.0"}, {"platforms", {{"k", kEntry}}}},
       "the `version` and `name` fields are both set on the updater response"},
      {json{{"platforms", {{"k", kEntry}}}},
       "the `version` field was not set on the updater response"},
      {json{{"version", "2.1"}, {"platforms", {{"k", kEntry}}}},
       "invalid value for `version`: unexpected end of version text: expected major.minor.patch"},
      {json{{"version", "2.1.0"}, {"platforms", {{"k", {{"signature", "s"}}}}}},
       "the `url` field was not set on the platform `k`"},
      {json{{"version", "1.0.0"}, {"platforms", {{"k", {{"url", "https://u/p"}}}}}},
       "the `signature` field was not set on the platform `k`"},
      {json{{"version", "2.1.0"}, {"platforms", {{"k", "x"}}}},
       "invalid type for platform `k`: expected an object"},
      {json::array(), "the updater response is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.manifest);
    ASSERT_FALSE(m.ok()) << c.manifest.dump();
    EXPECT_EQ(m.error_text(), c.error) << c.manifest.dump();
  }
  // A relative package address is not a package address.
  EXPECT_FALSE(
      read_manifest(json{{"version", "2.1.0"}, {"url", "/p.exe"}, {"signature", "s"}}).ok());
}

Manifest platform_manifest(std::initializer_list<const char*> keys) {
  json platforms = json::object();
  for (const char* key : keys) platforms[key] = kEntry;
  return read_manifest(json{{"version", "2.1.0"}, {"platforms", platforms}}).value();
}

TEST(ChoosePlatform, KeysInOrderAndFailureTexts) {
  const auto nsis = BundleType::nsis;
  auto installer_key = choose_platform(platform_manifest({"windows-x86_64", "windows-x86_64-nsis"}),
                                       std::nullopt, nsis);
  EXPECT_EQ(installer_key.value().key, "windows-x86_64-nsis");
  EXPECT_EQ(choose_platform(platform_manifest({"windows-x86_64"}), std::nullopt, nsis).value().key,
            "windows-x86_64");

  auto msi_only = choose_platform(platform_manifest({"windows-x86_64-msi"}), std::nullopt, nsis);
  ASSERT_FALSE(msi_only.ok());
  EXPECT_EQ(msi_only.error_text(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");

  // Never packaged: only the plain key is tried.
  auto unpackaged =
      choose_platform(platform_manifest({"windows-x86_64-nsis"}), std::nullopt, std::nullopt);
  ASSERT_FALSE(unpackaged.ok());
  EXPECT_EQ(unpackaged.error_text(),
            "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response "
            "`platforms` object");

  // An explicit key is the only key tried.
  EXPECT_EQ(
      choose_platform(platform_manifest({"my-key", "windows-x86_64"}), "my-key", nsis).value().key,
      "my-key");
  auto explicit_missing = choose_platform(platform_manifest({"windows-x86_64"}), "my\"key", nsis);
  ASSERT_FALSE(explicit_missing.ok());
  EXPECT_EQ(explicit_missing.error_text(),
            "the platform `my\"key` was not found in the response `platforms` object");

  // The flat form serves every platform under the first key.
  auto flat = read_manifest(json{{"version", "2.1.0"}, {"url", "https://u/p"}, {"signature", "s"}});
  EXPECT_EQ(choose_platform(flat.value(), std::nullopt, nsis).value().key, "windows-x86_64-nsis");
}

TEST(EndpointAddress, FillsPlaceholdersInPathAndQuery) {
  const EndpointValues values{"2.0.3+build.7", std::nullopt, BundleType::msi};
  const struct {
    const char* endpoint;
    EndpointValues values;
    const char* expected;
  } cases[] = {
      {"https://u.example/desktop/prod/latest.json", values,
       "https://u.example/desktop/prod/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/"
       "{{current_version}}?v={{current_version}}&t={{target}}",
       values, "https://u.example/windows/x86_64/msi/2.0.3%2Bbuild.7?v=2.0.3%2Bbuild.7&t=windows"},
      {"https://u.example/{{bundle_type}}?b={{bundle_type}}&a={{arch}}",
       EndpointValues{"2.0.3", "custom-key", std::nullopt},
       "https://u.example/unknown?b=unknown&a=x86_64"},
      {"https://u.example/{{target}}/x?{{target}}",
       EndpointValues{"2.0.3", "custom-key", std::nullopt},
       "https://u.example/custom-key/x?custom-key"},
  };
  for (const auto& c : cases) {
    auto address = endpoint_address(c.endpoint, c.values);
    ASSERT_TRUE(address.ok()) << c.endpoint << ": " << address.error_text();
    EXPECT_EQ(*address, c.expected);
  }
  EXPECT_EQ(encode_version_for_url("1.0.0-a+b\x01\x7f\xc3\xa9"), "1.0.0-a%2Bb%01%7F%C3%A9");
}

}  // namespace
}  // namespace ostrel::update_client
