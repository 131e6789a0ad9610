// Every diagnostic line stays one line on the terminal, whatever outside text it carries.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "log_capture.hpp"

namespace ostrel {
namespace {

// Control characters and Unicode line breaks become visible escapes, bytes that are not valid
// UTF-8 become \x escapes one by one, and other text passes unchanged. The surrogate case has
// three such bytes, so it gives three escapes. Backslashes are not doubled, so a path stays
// readable, but the result cannot be turned back into the input with certainty.
TEST(OneLine, EscapesWhatCouldBreakOrRewriteALineAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, with punctuation: ok", "plain text, with punctuation: ok"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},  // NEL
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},  // line and paragraph separators
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac"},
      {"bad \xff\xc3 bytes", "bad \\xff\\xc3 bytes"},
      {"lone \xed\xa0\xbd surrogate", "lone \\xed\\xa0\\xbd surrogate"},
      {"C:\\Users\\x", "C:\\Users\\x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(one_line(in), want) << in;
}

TEST(OneLine, EveryLogLineGoesThroughIt) {
  testing::LogCapture log;
  log::info("title=a\nb");
  log::error("server said: x\r\n[Ostrel Desktop] forged");
  // raw adds no prefix, yet its text is escaped like the others. The prefix inside the error text
  // above stays in the middle of its line and cannot pass for a line of its own.
  log::raw(log::Stream::err, "raw\nline");
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Ostrel Desktop] title=a\\nb"}));
  EXPECT_EQ(log.err(),
            (std::vector<std::string>{
                "[Ostrel Desktop] server said: x\\r\\n[Ostrel Desktop] forged", "raw\\nline"}));
}

}  // namespace
}  // namespace ostrel
