// The instance guard with real processes: this program started again as a later start.
#include "platform/win32/desktop/instance_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "desktop_test_support.hpp"
#include "eventually.hpp"
#include "os/wide_text.hpp"
#include "platform/win32/desktop/handover_message.hpp"

namespace ostrel::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::eventually;
using testing::pump_messages;

// An identifier no other run shares.
std::string fresh_identifier(const std::string& stem) {
  std::random_device random;
  return "test.ostrel." + stem + "." + std::to_string(GetCurrentProcessId()) + "." +
         std::to_string(random());
}

struct Received {
  int count = 0;
  std::vector<std::string> args;
  std::string cwd;
};

SecondStartHandler recorder(Received& received) {
  return [&received](std::vector<std::string> args, std::string cwd) {
    ++received.count;
    received.args = std::move(args);
    received.cwd = std::move(cwd);
  };
}

TEST(HandoverMessage, RoundTripsEveryText) {
  const Handover handovers[] = {
      {{}, ""},
      {{"C:\\Program Files\\Ostrel\\ostrel.exe"}, "C:\\Users\\ada"},
      {{"prog", "", std::string("nul\0inside", 10), "\xC3\xBCn\xC3\xAF \xF0\x9F\x98\x80"}, "D:\\x"},
  };
  for (const auto& h : handovers) {
    auto back = decode_handover(encode_handover(h));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->args, h.args);
    EXPECT_EQ(back->cwd, h.cwd);
  }
}

TEST(InstanceGuard, ALaterStartHandsItsArgumentsAndFolderToTheFirst) {
  const std::string id = fresh_identifier("handover");
  Received received;
  auto first = claim_instance(id, recorder(received));
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_TRUE(first->has_value());

  const fs::path folder =
      fs::temp_directory_path() / ("ostrel guard " + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const std::vector<std::wstring> args = {L"--hand-over", ostrel::os::wide(id), L"second",
                                          L"with space", ostrel::os::wide("\xC3\xBCn\xC3\xAF")};
  auto child = testing::start_self(args, folder.wstring());
  ASSERT_NE(child.process, nullptr);
  EXPECT_EQ(testing::wait_for_exit(child, 30s), 0) << "the later start did not end as handed over";
  CloseHandle(child.process);

  ASSERT_TRUE(eventually([&] { return received.count > 0; }, 10s, pump_messages));
  EXPECT_EQ(received.count, 1);
  ASSERT_EQ(received.args.size(), args.size() + 1);  // its program first
  EXPECT_EQ(
      std::vector<std::string>(received.args.begin() + 1, received.args.end()),
      (std::vector<std::string>{"--hand-over", id, "second", "with space", "\xC3\xBCn\xC3\xAF"}));
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(fs::path(ostrel::os::wide(received.cwd)), folder, error))
      << received.cwd << " is not " << folder.string();
  fs::remove(folder, error);
}

TEST(InstanceGuard, MalformedMessagesAreRefusedAndNeverDelivered) {
  const std::string id = fresh_identifier("malformed");
  Received received;
  auto first = claim_instance(id, recorder(received));
  ASSERT_TRUE(first.ok() && first->has_value());
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, instance_window_class(id).c_str(), nullptr);
  ASSERT_NE(window, nullptr);

  const std::string valid = encode_handover(Handover{{"prog", "valid"}, "C:\\"});
  std::string count_too_big = valid;
  count_too_big[4] = 9;
  struct Case {
    const char* what;
    unsigned long tag;
    std::string payload;
  };
  const Case malformed[] = {
      {"another tag", kHandoverCopyDataTag + 1, valid},
      {"no payload", kHandoverCopyDataTag, ""},
      {"not a handover", kHandoverCopyDataTag, "hello"},
      {"cut short", kHandoverCopyDataTag, valid.substr(0, valid.size() - 1)},
      {"a byte too many", kHandoverCopyDataTag, valid + "x"},
      {"more texts than bytes", kHandoverCopyDataTag, count_too_big},
      {"beyond the bound", kHandoverCopyDataTag,
       encode_handover(Handover{{std::string(kMaxHandoverBytes, 'a')}, ""})},
  };
  auto send = [&](unsigned long tag, const std::string& payload) {
    COPYDATASTRUCT data{tag, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  };
  for (const auto& c : malformed) EXPECT_EQ(send(c.tag, c.payload), FALSE) << c.what;
  EXPECT_EQ(send(kHandoverCopyDataTag, valid), TRUE);

  // Delivery follows the order of arrival: had a malformed one been queued, it would come first.
  ASSERT_TRUE(eventually([&] { return received.count > 0; }, 10s, pump_messages));
  EXPECT_EQ(received.count, 1);
  EXPECT_EQ(received.args, (std::vector<std::string>{"prog", "valid"}));
}

TEST(InstanceGuard, OfTwoSimultaneousStartsExactlyOneIsFirst) {
  for (int round = 0; round < 3; ++round) {
    const std::string id = fresh_identifier("race");
    const std::vector<std::wstring> args = {L"--race", ostrel::os::wide(id)};
    HANDLE threads[2] = {};
    testing::Child children[2] = {testing::start_self(args, L"", true, &threads[0]),
                                  testing::start_self(args, L"", true, &threads[1])};
    ASSERT_NE(children[0].process, nullptr);
    ASSERT_NE(children[1].process, nullptr);
    ResumeThread(threads[0]);
    ResumeThread(threads[1]);
    int status[2] = {testing::wait_for_exit(children[0], 60s),
                     testing::wait_for_exit(children[1], 60s)};
    for (int i = 0; i < 2; ++i) {
      CloseHandle(threads[i]);
      CloseHandle(children[i].process);
    }
    std::sort(std::begin(status), std::end(status));
    // One first instance that received the other's handover, one later start handed over.
    EXPECT_EQ(status[0], 10) << "round " << round;
    EXPECT_EQ(status[1], 20) << "round " << round;
  }
}

TEST(InstanceGuard, IdentifiersThatDifferOnlyInSpecialCharactersAreKeptApart) {
  // '\' cannot stand in a kernel object's name, and must not fold into another identifier's.
  const std::string stem = fresh_identifier("names");
  const std::string ids[] = {stem + "\\a", stem + "_a", stem + "%5Ca", stem + "/a"};
  std::vector<InstanceGuard> guards;
  for (const auto& id : ids) {
    auto claim = claim_instance(id, nullptr);
    ASSERT_TRUE(claim.ok()) << id << ": " << claim.error_text();
    ASSERT_TRUE(claim->has_value()) << id << " was taken for a later start of another";
    guards.push_back(std::move(**claim));
  }
  // Once given up, the identifier is free for the next first start.
  guards.clear();
  auto again = claim_instance(ids[0], nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
}  // namespace ostrel::win32
