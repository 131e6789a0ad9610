// The desktop pieces' test program. Started with a child mode as its first argument, it plays a
// second program start for the instance guard tests instead of running the tests:
//   --hand-over IDENTIFIER ARG...  claim IDENTIFIER; exit 0 when handed over, 3 when it became the
//                                  first instance, 4 on an error
//   --race IDENTIFIER              claim IDENTIFIER; when first, wait (at most 20 s) for a later
//                                  start's handover and exit 10 once it came (11 if it did not);
//                                  when handed over, exit 20; 4 on an error
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop_test_support.hpp"
#include "eventually.hpp"
#include "platform/win32/desktop/instance_guard.hpp"

namespace {

int play_later_start(const std::string& mode, const std::string& identifier) {
  bool handed_to_us = false;
  auto claim = ostrel::win32::claim_instance(
      identifier, [&](std::vector<std::string>, std::string) { handed_to_us = true; });
  if (!claim) return 4;
  if (mode == "--hand-over") return *claim ? 3 : 0;
  if (!*claim) return 20;
  const bool came =
      ostrel::testing::eventually([&] { return handed_to_us; }, std::chrono::seconds(20),
                                  ostrel::win32::testing::pump_messages);
  return came ? 10 : 11;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) {
    const std::string mode = argv[1];
    if (mode == "--hand-over" || mode == "--race") return play_later_start(mode, argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
