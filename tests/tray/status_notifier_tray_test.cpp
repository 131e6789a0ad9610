// The StatusNotifierItem tray against a real session bus (each test runs under its own
// dbus-run-session), with the test playing the StatusNotifierWatcher and the panel.
#include "platform/gtk/tray/status_notifier_tray.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sni_peer.hpp"

namespace ostrel::gtk::tray {
namespace {

using tray_test::MenuNode;
using tray_test::pump_until;
using tray_test::SniPeer;

// Shared starting point that tests alter for their case. The separator counts as an entry of its
// own, so the four items get menu ids 1 to 4.
fw::TraySpec app_like_spec() {
  fw::TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Ostrel";
  spec.menu = {fw::MenuItem{"tray-new-window", "New Window"},
               fw::MenuItem{"tray-open", "Open Ostrel"}, fw::MenuSeparator{},
               fw::MenuItem{"tray-quit", "Quit"}};
  // Two pixels with distinct channels, so a swapped channel order shows.
  spec.icon = fw::Icon{2, 1, {10, 20, 30, 255, 1, 2, 3, 128}};
  return spec;
}

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the process-wide shared connection, so it differs from the one each SniPeer opens
    // and the tray and the panel really talk across the bus.
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session_, nullptr) << "run under dbus-run-session";
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, which leaves session_ null.
    if (session_ != nullptr) g_object_unref(session_);
  }

  Result<std::unique_ptr<StatusNotifierTray>> make_tray(const fw::TraySpec& spec,
                                                        std::string icon_name = {}) {
    // The callbacks hold `this`. A tray kept as a local of the test body is destroyed before the
    // fixture, so the vectors outlive it.
    return StatusNotifierTray::create(
        session_, spec, [this](const fw::TrayEvent& e) { tray_events_.push_back(e); },
        [this](const std::string& id) { menu_ids_.push_back(id); }, std::move(icon_name));
  }

  std::vector<std::string> log_lines() { return log_.all(); }

  GDBusConnection* session_ = nullptr;
  std::vector<fw::TrayEvent> tray_events_;
  std::vector<std::string> menu_ids_;

 private:
  ostrel::testing::LogCapture log_;
};

std::string string_of(const tray_test::Variant& v) {
  // Works for object paths as well as plain strings, which the Menu property relies on.
  return g_variant_get_string(v.get(), nullptr);
}

std::vector<std::uint8_t> bytes_of(GVariant* ay) {
  gsize n = 0;
  // The array still belongs to the variant, so its bytes are copied out before a caller releases
  // it. The element size is 1 because the type is "ay".
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
  return {data, data + n};
}

// (width, height, bytes) of each image of an a(iiay) value.
struct Image {
  int width, height;
  std::vector<std::uint8_t> argb;
  bool operator==(const Image&) const = default;
};
std::vector<Image> images_of(GVariant* pixmaps) {
  std::vector<Image> out;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    GVariant* image = g_variant_get_child_value(pixmaps, i);
    Image img{};
    GVariant* ay = nullptr;
    // The two integers are written straight into the image, while "@ay" yields a new reference
    // that is released once its bytes are copied.
    g_variant_get(image, "(ii@ay)", &img.width, &img.height, &ay);
    img.argb = bytes_of(ay);
    g_variant_unref(ay);
    g_variant_unref(image);
    out.push_back(img);
  }
  return out;
}

TEST_F(StatusNotifierTrayTest, RegistersWithTheWatcherAndDescribesItself) {
  auto watcher = SniPeer::connect();
  ASSERT_TRUE(watcher);
  // The watcher is in place before the tray is created, so this covers the plain path; the next
  // test covers a watcher that comes later.
  watcher->become_watcher();
  auto tray = make_tray(app_like_spec(), "localhost.ostrel.desktop");
  ASSERT_TRUE(tray) << tray.error_text();
  const std::string name = (*tray)->bus_name();

  ASSERT_TRUE(watcher->wait_for_registrations(1));
  // The wait is satisfied by one or more registrations, so the comparison also shows that there
  // was exactly one, and that the item sent its bus name rather than an object path.
  EXPECT_EQ(watcher->registered(), std::vector<std::string>{name});
  EXPECT_TRUE(g_str_has_prefix(name.c_str(), "org.kde.StatusNotifierItem-"));

  // Id comes from the spec's id and Title from its tooltip; IconName is the name handed to
  // create() separately.
  const std::pair<const char*, const char*> strings[] = {
      {"Id", "main"},
      {"Title", "Ostrel"},
      {"Status", "Active"},
      {"Category", "ApplicationStatus"},
      {"Menu", "/StatusNotifierItem/Menu"},
      {"IconName", "localhost.ostrel.desktop"},
  };
  for (const auto& [property, expected] : strings) {
    auto value = watcher->item_property(name, property);
    ASSERT_TRUE(value) << value.error_text();
    EXPECT_EQ(string_of(*value), expected) << property;
  }
  auto is_menu = watcher->item_property(name, "ItemIsMenu");
  ASSERT_TRUE(is_menu) << is_menu.error_text();
  EXPECT_FALSE(g_variant_get_boolean(is_menu->get())) << "a left click must arrive as Activate";

  // RGBA (10,20,30,255) (1,2,3,128) travels as ARGB in network byte order.
  const std::vector<Image> expected_icon = {{2, 1, {255, 10, 20, 30, 128, 1, 2, 3}}};
  auto pixmap = watcher->item_property(name, "IconPixmap");
  ASSERT_TRUE(pixmap) << pixmap.error_text();
  EXPECT_EQ(images_of(pixmap->get()), expected_icon);

  auto tooltip = watcher->item_property(name, "ToolTip");
  ASSERT_TRUE(tooltip) << tooltip.error_text();
  const char* icon_name = nullptr;
  const char* title = nullptr;
  const char* text = nullptr;
  GVariant* tooltip_pixmap = nullptr;
  // A ToolTip is (icon name, images, title, text). The strings are borrowed from `tooltip`, which
  // must stay alive while they are compared; only the images come with a reference to release.
  g_variant_get(tooltip->get(), "(&s@a(iiay)&s&s)", &icon_name, &tooltip_pixmap, &title, &text);
  EXPECT_STREQ(title, "Ostrel");
  EXPECT_STREQ(text, "");
  EXPECT_EQ(images_of(tooltip_pixmap), expected_icon);
  g_variant_unref(tooltip_pixmap);
}

TEST_F(StatusNotifierTrayTest, WaitsForAWatcherAndRegistersAgainWhenOneComesBack) {
  auto tray = make_tray(app_like_spec());
  ASSERT_TRUE(tray) << tray.error_text();
  // No watcher exists yet, so creation succeeds and the tray only logs. Comparing the whole log
  // shows that it says so once and adds nothing else.
  ASSERT_TRUE(pump_until([&] { return !log_lines().empty(); }));
  EXPECT_EQ(
      log_lines(),
      std::vector<std::string>{
          "out: [Ostrel Desktop] no StatusNotifierWatcher on the session bus: the tray icon is "
          "shown once one starts"});

  auto first = SniPeer::connect();
  first->become_watcher();
  ASSERT_TRUE(first->wait_for_registrations(1));
  // Destroying the peer closes its connection, and the bus then drops the watcher name, which is
  // what the tray has to notice.
  first.reset();  // the watcher goes away (a panel restart)

  auto second = SniPeer::connect();
  second->become_watcher();
  // Each peer starts with an empty list, so a count of 1 here means the same tray registered anew,
  // not that the first registration was seen again.
  ASSERT_TRUE(second->wait_for_registrations(1));
  EXPECT_EQ(second->registered(), std::vector<std::string>{(*tray)->bus_name()});
}

TEST_F(StatusNotifierTrayTest, ReportsClicksAsReleasedButtonEvents) {
  auto panel = SniPeer::connect();
  auto tray = make_tray(app_like_spec());
  ASSERT_TRUE(tray) << tray.error_text();
  const std::string name = (*tray)->bus_name();
  // There is no watcher in this test, so nothing announces the item. Calling it before its name
  // has an owner would fail.
  ASSERT_TRUE(panel->wait_for_name(name));

  struct Case {
    const char* method;
    // A function rather than a ready value, because a new GVariant is floating and the call that
    // receives it takes it over.
    GVariant* (*args)();
    std::optional<fw::MouseButton> button;
  };
  const Case cases[] = {
      {"Activate", [] { return g_variant_new("(ii)", 10, 20); }, fw::MouseButton::left},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, fw::MouseButton::middle},
      {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }, fw::MouseButton::right},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    tray_events_.clear();
    // The events are read right after the answer, without more pumping, so a click has to be
    // reported by the time its reply arrives.
    ASSERT_TRUE(panel->item_call(name, c.method, c.args())) << c.method;
    // Scrolling is still answered without an error, but it must not turn into a click.
    if (!c.button) {
      EXPECT_TRUE(tray_events_.empty()) << c.method;
      continue;
    }
    ASSERT_EQ(tray_events_.size(), 1u) << c.method;
    EXPECT_EQ(tray_events_[0].button, *c.button) << c.method;
  }
  EXPECT_TRUE(menu_ids_.empty());
}

TEST_F(StatusNotifierTrayTest, ExportsTheMenuAndReportsTheChosenId) {
  auto spec = app_like_spec();
  // A single underscore marks an access key in dbusmenu labels, so "Save_as" has to travel as
  // "Save__as" to be shown as written. The false makes the entry disabled.
  spec.menu.push_back(fw::MenuItem{"save-as", "Save_as", false});
  auto panel = SniPeer::connect();
  auto tray = make_tray(spec);
  ASSERT_TRUE(tray) << tray.error_text();
  const std::string name = (*tray)->bus_name();
  ASSERT_TRUE(panel->wait_for_name(name));

  auto layout = panel->menu_layout(name);
  ASSERT_TRUE(layout) << layout.error_text();
  // Ids follow the order of the spec from 1, and the separator uses up 3, so "Quit" is 4 and the
  // added entry 5.
  const std::vector<MenuNode> expected = {
      {1, "standard", "New Window", true, true}, {2, "standard", "Open Ostrel", true, true},
      {3, "separator", "", true, true},          {4, "standard", "Quit", true, true},
      {5, "standard", "Save__as", false, true},
  };
  EXPECT_EQ(*layout, expected);

  // The event on the separator is accepted but names no item, so nothing is reported for 3.
  const std::pair<int, std::vector<std::string>> clicks[] = {
      {1, {"tray-new-window"}}, {2, {"tray-open"}}, {3, {}}, {4, {"tray-quit"}}};
  for (const auto& [entry, ids] : clicks) {
    menu_ids_.clear();
    ASSERT_TRUE(panel->click_menu_entry(name, entry));
    EXPECT_EQ(menu_ids_, ids) << "entry " << entry;
  }
  EXPECT_TRUE(tray_events_.empty()) << "choosing from the menu is no click on the icon";
}

TEST_F(StatusNotifierTrayTest, MenuOnLeftClickAndNoIcon) {
  auto spec = app_like_spec();
  spec.menu_on_left_click = true;
  // A spec without an icon is valid: the tray is still created and IconPixmap is an empty array
  // instead of an error.
  spec.icon.reset();
  auto panel = SniPeer::connect();
  auto tray = make_tray(spec);
  ASSERT_TRUE(tray) << tray.error_text();
  ASSERT_TRUE(panel->wait_for_name((*tray)->bus_name()));

  auto is_menu = panel->item_property((*tray)->bus_name(), "ItemIsMenu");
  ASSERT_TRUE(is_menu) << is_menu.error_text();
  EXPECT_TRUE(g_variant_get_boolean(is_menu->get()));
  auto pixmap = panel->item_property((*tray)->bus_name(), "IconPixmap");
  ASSERT_TRUE(pixmap) << pixmap.error_text();
  EXPECT_TRUE(images_of(pixmap->get()).empty());
}

TEST_F(StatusNotifierTrayTest, RefusesWhatItCannotShow) {
  auto bad_icon = app_like_spec();
  // 2x2 pixels at 4 bytes each need 16 bytes, and only 4 are given. The message names both the
  // size and the byte count found.
  bad_icon.icon = fw::Icon{2, 2, {1, 2, 3, 4}};
  auto refused = make_tray(bad_icon);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "the tray icon is not 2x2 RGBA pixels (4 bytes)");

  auto no_bus = StatusNotifierTray::create(nullptr, app_like_spec(), {}, {});
  ASSERT_FALSE(no_bus);
  EXPECT_EQ(no_bus.error_text(), "no session bus for the tray icon");

  // One item per connection: its object path is fixed.
  auto first = make_tray(app_like_spec());
  // `first` has to stay alive while the second is tried, since both use session_ and it is the
  // occupied path that makes the second fail.
  ASSERT_TRUE(first) << first.error_text();
  auto second = make_tray(app_like_spec());
  ASSERT_FALSE(second);
  // Only the prefix is compared, so the wording of the underlying reason may vary.
  EXPECT_TRUE(g_str_has_prefix(second.error_text().c_str(), "could not export the tray icon: "))
      << second.error_text();
}

}  // namespace
}  // namespace ostrel::gtk::tray
