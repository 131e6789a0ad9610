// Start-up: what is registered in which order, and what the setup routine leaves behind.
#include <gtest/gtest.h>

#include "lib/app_shell.hpp"
#include "log_capture.hpp"
#include "platform/memory/memory_app.hpp"
#include "windows/app_windows.hpp"

namespace ostrel {
namespace {

TEST(Assembly, RegistersFacilitiesStateAndHooksInOrder) {
  BuildConfig config = build_config();
  config.updater_pubkey = "  \n";
  auto [assembly, states] = assemble(config).take();
  using F = fw::Assembly::Facility;
  EXPECT_EQ(assembly.facilities, (std::vector<F>{F::instance_guard, F::notification, F::dialog,
                                                 F::process, F::updater}));
  EXPECT_FALSE(assembly.updater_pubkey.has_value());
  const auto& log = assembly.registration_log;
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front(), "facility:instance-guard");
  EXPECT_EQ(log.back(), "hook:setup");
  auto at = [&](const std::string& name) {
    return std::find(log.begin(), log.end(), name) - log.begin();
  };
  EXPECT_LT(at("facility:updater"), at("hook:menu-event"));
  EXPECT_LT(at("hook:menu-event"), at("hook:window-event"));
  EXPECT_LT(at("hook:window-event"), at("hook:setup"));
  ASSERT_NE(states->get<windows::WindowState>(), nullptr);
  EXPECT_TRUE(states->get<windows::WindowState>()->labels().empty());
  EXPECT_EQ(states->get<windows::WindowState>()->window_counter.load(), 0u);

  config.updater_pubkey = "\tKEY TEXT\n";
  auto keyed = assemble(config).take().first;
  EXPECT_EQ(keyed.updater_pubkey, "KEY TEXT");
}

TEST(Setup, OpensTheMainWindowAndSecondLaunchBringsItBack) {
  auto [assembly, states] = assemble(build_config()).take();
  memory::MemoryApp app(std::move(assembly), std::move(states));
  testing::LogCapture log;
  ASSERT_TRUE(setup_app(app).ok());
  auto main = app.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->spec().entry.url, build_config().windows.front().url);

  app.request_close("main");  // hidden, not closed
  ASSERT_FALSE(main->visible());
  on_second_launch(app, {"ostrel-desktop", "--anything"}, "/tmp");
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(app.all_windows().size(), 1u);
}

TEST(Setup, AFailingWindowFailsTheSetupWithTheFrameworkError) {
  auto [assembly, states] = assemble(build_config()).take();
  memory::MemoryApp app(std::move(assembly), std::move(states));
  app.build_error = "cannot create the window";
  auto status = setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "cannot create the window");
}

TEST(Setup, SecondLaunchWithNoWindowOpensOne) {
  auto [assembly, states] = assemble(build_config()).take();
  memory::MemoryApp app(std::move(assembly), std::move(states));
  on_second_launch(app, {}, "");
  EXPECT_NE(app.window("main"), nullptr);
}

TEST(Setup, IdentityFailureCodeIsUnsignedLowerCaseHex) {
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x80070057u)), "0x80070057");
  EXPECT_EQ(hresult_text(-1), "0xffffffff");
  EXPECT_EQ(hresult_text(0x1F), "0x1f");
}

TEST(BuildContext, OnlyTheLocalBuildTrustsTheTestCertificate) {
  BuildConfig config = build_config();
  config.ostrel_domain = "ostrel.app";
  EXPECT_TRUE(build_context(config).test_certificate_hosts.empty());
  EXPECT_EQ(build_context(config).test_certificate_domain, "");
  config.ostrel_domain = "ostrel.localhost";
  config.windows.front().url = "https://admin.ostrel.localhost:8443/admin/";
  EXPECT_EQ(build_context(config).test_certificate_hosts,
            std::vector<std::string>{"admin.ostrel.localhost"});
  // Every host below the local domain, on any port, may present the stand-in's certificate.
  EXPECT_EQ(build_context(config).test_certificate_domain, "ostrel.localhost");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(Assembly, TheUpdaterRefusesAnInsecureEndpointWhenTheAppIsBuilt) {
  BuildConfig config = build_config();
  config.updater_pubkey = "KEY";
  config.updater = {{"endpoints", {"http://updates.ostrel.app/desktop/prod/latest.json"}}};
  auto insecure = assemble(config).take().first;
  ASSERT_TRUE(insecure.initialise_updater);
  auto status = insecure.initialise_updater();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(),
            "updater: The configured updater endpoint must use a secure protocol like `https`.");

  config.updater = {{"endpoints", {"https://updates.ostrel.app/desktop/prod/latest.json"}}};
  EXPECT_TRUE(assemble(config).take().first.initialise_updater().ok());
}

}  // namespace
}  // namespace ostrel
