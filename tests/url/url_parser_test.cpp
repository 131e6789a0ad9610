// What the differential corpus cannot say: byte-level input Node never sees, the record's fields,
// and that our own output reads back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

using ostrel::url::parse;

TEST(UrlParser, RefusesInputThatIsNotUtf8) {
  const std::string cases[] = {
      "https://ostrel.app/\xff",              // a byte that never starts a sequence
      "https://ostrel.app\xc0\xae/",          // overlong '.'
      "https://ostrel.app/\xc0\xaf..",        // overlong '/'
      "https://ostrel.app/\xed\xa0\x80",      // a surrogate
      "https://ostrel.app/\xe2\x82",          // a truncated sequence
      "https://ostrel.app/\xf4\x90\x80\x80",  // past U+10FFFF
  };
  for (const auto& input : cases) EXPECT_FALSE(parse(input).ok()) << input;
}

TEST(UrlParser, FillsEveryField) {
  const auto u = parse("HTTPS://us%65r:p@ss@Admin.Ostrel.App:8443/a/./b/../c?q=1#f");
  ASSERT_TRUE(u.ok()) << u.error_text();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%65r");
  EXPECT_EQ(u->password, "p%40ss");
  EXPECT_EQ(u->host, "admin.ostrel.app");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/c");
  EXPECT_FALSE(u->opaque_path);
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "f");

  const auto blob = parse("blob:https://admin.ostrel.app/9d6e?x#y");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(blob->scheme, "blob");
  EXPECT_TRUE(blob->opaque_path);
  EXPECT_FALSE(blob->host.has_value());
  EXPECT_EQ(blob->path, "https://admin.ostrel.app/9d6e");
  EXPECT_EQ(blob->query, "x");
  EXPECT_EQ(blob->fragment, "y");
}

TEST(UrlParser, EmptyQueryAndFragmentAreKeptApartFromAbsentOnes) {
  const auto with = parse("https://ostrel.app/?#");
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with->query, "");
  EXPECT_EQ(with->fragment, "");
  EXPECT_EQ(with->href(), "https://ostrel.app/?#");
  const auto without = parse("https://ostrel.app/");
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->query.has_value());
  EXPECT_FALSE(without->fragment.has_value());
}

TEST(UrlParser, ResolvesAgainstABaseThatWasItselfResolved) {
  // The base's path is rebuilt from its serialised form; empty segments must survive that.
  const auto base = parse("https://ostrel.app/a/..//b/");
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(base->href(), "https://ostrel.app//b/");
  const auto next = parse("c/%2e%2e/d", &*base);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->href(), "https://ostrel.app//b/d");
}

}  // namespace
