// Semantic versions and RFC 3339 dates as the manifest carries them.
#include <gtest/gtest.h>

#include "update_client/rfc3339.hpp"
#include "update_client/semver.hpp"

namespace ostrel::update_client {
namespace {

Version v(const char* text) {
  auto parsed = parse_version(strip_v_prefix(text));
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error_text());
  return parsed.ok() ? *parsed : Version{};
}

TEST(SemVer, ParsesAndWritesNormalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2.0.3", "2.0.3"},
      {"v2.1.0", "2.1.0"},
      {"vvv2.1.0", "2.1.0"},
      {"1.0.0-alpha.1+build.007", "1.0.0-alpha.1+build.007"},
      {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(v(c.in).to_string(), c.out) << c.in;
}

TEST(SemVer, RefusesWhatIsNotSemVer) {
  for (const char* bad : {"", "2", "2.0", "2.0.3.4", "02.0.3", "2.0.3-", "2.0.3-01", "2.0.3+",
                          "2.0.3-a..b", "2.0.3+a_b", " 2.0.3", "2.0.3 ", "V2.0.3", "v",
                          "18446744073709551616.0.0", "1.0.0-beta$"}) {
    EXPECT_FALSE(parse_version(strip_v_prefix(bad)).ok()) << '"' << bad << '"';
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",   "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",   "1.0.0",         "1.0.0+1",
      "1.0.0+1.a",    "1.0.0+2",       "1.0.0+10",
      "1.0.0+a",      "1.0.1",         "1.2.0",
      "2.0.3-beta.1", "2.0.3",         "2.0.3+1",
      "2.0.4",        "10.0.0",        "18446744073709551615.0.0-x.99999999999999999999999",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const Version lower = v(ascending[i]);
    const Version higher = v(ascending[i + 1]);
    EXPECT_TRUE(compare_versions(lower, higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(higher, lower) > 0);
  }
  EXPECT_TRUE(compare_precedence(v("1.0.0+1"), v("1.0.0+2")) == 0);
}

TEST(SemVer, UpdateRule) {
  const struct {
    const char* current;
    const char* announced;
    bool allow_downgrades;
    bool offered;
  } cases[] = {
      {"2.0.3", "2.0.4", false, true},
      {"2.0.3", "2.0.3", false, false},
      {"2.0.3", "2.0.2", false, false},
      {"2.0.3", "2.0.3-beta.1", false, false},
      {"2.0.3", "2.0.3+1", false, true},
      {"2.0.3+1", "2.0.3", false, false},
      {"2.0.3", "2.0.2", true, true},
      {"2.0.3", "2.0.3", true, false},
      {"2.0.3+1", "2.0.3+2", true, true},
      {"2.0.3+01", "2.0.3+1", true, true},  // differs as written
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_update(v(c.current), v(c.announced), c.allow_downgrades), c.offered)
        << c.current << " -> " << c.announced << " downgrades " << c.allow_downgrades;
  }
}

TEST(Rfc3339, ReadsValidDates) {
  const struct {
    const char* text;
    std::int64_t unix_seconds;
    std::uint32_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-02-29T12:30:45.5+02:00", 1709202645, 500000000},
      {"2024-02-29t12:30:45z", 1709209845, 0},
      {"2024-02-29 12:30:45-00:30", 1709211645, 0},
      {"2016-12-31T23:59:60Z", 1483228800, 0},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error_text();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
  }
}

TEST(Rfc3339, RefusesOtherForms) {
  for (const char* bad :
       {"", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "2024-01-01", "2024-01-01T00:00:00.Z",
        "2024-01-01T00:00:00+0200", "24-01-01T00:00:00Z", "2024-01-01T00:00:00Z ",
        "2024-01-01T00:00:00+24:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace ostrel::update_client
