// The tray icon against the system's notification area (Wine's, on a display of the test's own).
#include "platform/win32/desktop/tray_icon.hpp"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <atomic>
#include <thread>

#include "desktop_test_support.hpp"
#include "eventually.hpp"
#include "platform/win32/desktop/icon_pixels.hpp"

namespace ostrel::win32 {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::eventually;
using ostrel::testing::never_within;
using testing::pump_messages;

TEST(IconPixels, ShrinkingKeepsColourOffTransparentPixels) {
  // Opaque red beside transparent green: the mean is half-transparent red, not a brown.
  fw::Icon two{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}};
  EXPECT_EQ(resized(two, 1, 1).rgba, (std::vector<std::uint8_t>{255, 0, 0, 128}));
  fw::Icon same{1, 1, {1, 2, 3, 4}};
  EXPECT_EQ(resized(same, 1, 1).rgba, same.rgba);
  EXPECT_TRUE(resized(fw::Icon{2, 2, {1, 2, 3}}, 1, 1).rgba.empty());  // too few bytes
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::can_make_windows()) GTEST_SKIP() << "no display to make windows on";
    // Wine starts the notification area with the display's desktop, beside the test's first
    // window: until its window exists an icon is refused, so the test waits for it as a user's
    // session waits for the taskbar.
    ASSERT_TRUE(eventually([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }, 30s))
        << "the notification area did not start";
  }

  std::unique_ptr<TrayIcon> make(std::optional<fw::Icon> icon = std::nullopt) {
    TrayIconOptions options;
    options.tooltip = "Ostrel";
    options.menu = {fw::MenuItem{"new", "New Window"}, fw::MenuItem{"open", "Open Ostrel"},
                    fw::MenuSeparator{}, fw::MenuItem{"off", "Off & away", false},
                    fw::MenuItem{"quit", "Quit"}};
    options.icon = std::move(icon);
    options.on_click = [this](fw::MouseButton button) { clicks.push_back(button); };
    options.on_menu = [this](const std::string& id) { chosen.push_back(id); };
    auto tray = TrayIcon::create(std::move(options));
    EXPECT_TRUE(tray.ok()) << tray.error_text();
    return tray.ok() ? std::move(*tray) : nullptr;
  }

  // Whether the notification area knows the icon: modifying an unknown one fails.
  static bool shown(const TrayIcon& tray) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = tray.window();
    data.uID = TrayIcon::kIconId;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"Ostrel");
    return Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  static void notify(const TrayIcon& tray, WORD event) {
    SendMessageW(tray.window(), TrayIcon::kCallbackMessage, MAKEWPARAM(10, 10),
                 MAKELPARAM(event, TrayIcon::kIconId));
  }

  std::vector<fw::MouseButton> clicks;
  std::vector<std::string> chosen;
};

TEST_F(TrayIconTest, IsAddedWithTheProgramsIconOrTheOneGiven) {
  auto with_program_icon = make();
  ASSERT_TRUE(with_program_icon);
  EXPECT_TRUE(shown(*with_program_icon));
  fw::Icon square{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)};
  auto with_own_icon = make(square);
  ASSERT_TRUE(with_own_icon);
  EXPECT_TRUE(shown(*with_own_icon));
}

TEST_F(TrayIconTest, MenuHasTheEntriesInOrder) {
  auto tray = make();
  ASSERT_TRUE(tray);
  HMENU menu = make_popup_menu({fw::MenuItem{"new", "New Window"}, fw::MenuSeparator{},
                                fw::MenuItem{"off", "Off & away", false}});
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  wchar_t text[64];
  GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"New Window");
  EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION) & (MF_GRAYED | MF_SEPARATOR), 0u);
  EXPECT_NE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  GetMenuStringW(menu, 2, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Off && away");  // shown as "Off & away", with no access key
  EXPECT_NE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  DestroyMenu(menu);
}

TEST_F(TrayIconTest, ASelectionIsALeftClickAndOtherMouseTrafficIsNot) {
  auto tray = make();
  ASSERT_TRUE(tray);
  for (WORD other : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONUP, WM_LBUTTONDBLCLK,
                     NIN_POPUPOPEN, NIN_POPUPCLOSE}) {
    notify(*tray, other);
  }
  EXPECT_TRUE(clicks.empty());
  notify(*tray, NIN_SELECT);
  notify(*tray, NIN_KEYSELECT);
  EXPECT_EQ(clicks, (std::vector<fw::MouseButton>{fw::MouseButton::left, fw::MouseButton::left}));
  EXPECT_TRUE(chosen.empty());
}

TEST_F(TrayIconTest, AChosenItemReportsItsId) {
  auto tray = make();
  ASSERT_TRUE(tray);
  // The menu sends the owner WM_COMMAND with the item's command id (its position + 1).
  auto choose = [&](WORD command) {
    SendMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
  };
  choose(2);  // "open"
  choose(5);  // "quit"
  choose(3);  // the separator
  choose(4);  // the disabled item
  choose(6);  // beyond the menu
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "quit"}));
  EXPECT_TRUE(clicks.empty());
}

TEST_F(TrayIconTest, TheContextMenuOpensOnTheIconsWindowAndCloses) {
  auto tray = make();
  ASSERT_TRUE(tray);
  // The menu runs its own loop inside the icon's window procedure: watch for it from another
  // thread, read it and close it.
  std::atomic<int> items{-1};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    HWND popup = nullptr;
    eventually([&] { return (popup = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(popup); },
               10s);
    if (popup) {
      auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
      items = menu ? GetMenuItemCount(menu) : 0;
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    done = true;
  });
  PostMessageW(tray->window(), TrayIcon::kCallbackMessage, MAKEWPARAM(10, 10),
               MAKELPARAM(WM_CONTEXTMENU, TrayIcon::kIconId));
  EXPECT_TRUE(eventually([&] { return done.load(); }, 20s, pump_messages));
  watcher.join();
  EXPECT_EQ(items, 5);
  pump_messages();
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(clicks.empty());
}

TEST_F(TrayIconTest, IsAddedAgainWhenTheTaskbarRestarts) {
  auto tray = make();
  ASSERT_TRUE(tray);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray->window();
  data.uID = TrayIcon::kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));  // as a restarted taskbar has forgotten it
  ASSERT_FALSE(shown(*tray));
  SendMessageW(tray->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shown(*tray));
}

TEST_F(TrayIconTest, IsRemovedWithItsObject) {
  auto tray = make();
  ASSERT_TRUE(tray);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray->window();
  data.uID = TrayIcon::kIconId;
  tray.reset();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));  // nothing left to remove
}

}  // namespace
}  // namespace ostrel::win32
