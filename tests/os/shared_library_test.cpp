// Loading a library while the program runs: its functions are found, and what is missing is told
// by name.
#include "os/shared_library.hpp"

#include <gtest/gtest.h>

namespace ostrel::os {
namespace {

TEST(SharedLibrary, FindsFunctionsAndNamesWhatIsMissing) {
  auto zlib = SharedLibrary::load("libz.so.1");
  ASSERT_TRUE(zlib.ok()) << zlib.error_text();
  auto version = zlib->symbol("zlibVersion");
  ASSERT_TRUE(version.ok()) << version.error_text();
  const auto* text = reinterpret_cast<const char* (*)()>(*version)();
  EXPECT_EQ(text[0], '1');

  auto missing_symbol = zlib->symbol("ostrel_no_such_function");
  ASSERT_FALSE(missing_symbol.ok());
  EXPECT_NE(missing_symbol.error_text().find("libz.so.1 has no ostrel_no_such_function"),
            std::string::npos)
      << missing_symbol.error_text();

  auto missing_library = SharedLibrary::load("libostrel-no-such-library.so.0");
  ASSERT_FALSE(missing_library.ok());
  EXPECT_NE(missing_library.error_text().find("could not load libostrel-no-such-library.so.0"),
            std::string::npos)
      << missing_library.error_text();
}

}  // namespace
}  // namespace ostrel::os
