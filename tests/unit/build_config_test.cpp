// The build channel, the configuration object and the rule that turns update checks on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/build_config.hpp"
#include "config/channel.hpp"
#include "config/update_enablement.hpp"
#include "log_capture.hpp"

namespace ostrel {
namespace {

using nlohmann::json;
using testing::LogCapture;

// Only an ending of exactly ".beta" selects the beta channel, with the dot and in lower case.
// "beta" alone lacks the dot, and "beta2" and "beta." have a character after the suffix, so all
// three are production builds.
TEST(BuildChannel, FollowsTheIdentifierSuffixByteForByte) {
  struct Case {
    const char* identifier;
    BuildChannel channel;
  };
  const Case cases[] = {
      {"app.ostrel.desktop.beta", BuildChannel::beta},
      {".beta", BuildChannel::beta},
      {"app.ostrel.desktop", BuildChannel::production},
      {"app.ostrel.desktop.Beta", BuildChannel::production},
      {"app.ostrel.desktop.beta2", BuildChannel::production},
      {"app.ostrel.desktop.beta.", BuildChannel::production},
      {"beta", BuildChannel::production},
      {"", BuildChannel::production},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_channel(c.identifier), c.channel) << c.identifier;
  }
  // Production has two names: "prod" is the directory in the update address, "production" the
  // value the page sees as appEnv. For beta both are the same.
  EXPECT_EQ(update_channel_name(BuildChannel::production), "prod");
  EXPECT_EQ(app_env(BuildChannel::production), "production");
  EXPECT_EQ(update_channel_name(BuildChannel::beta), "beta");
  EXPECT_EQ(app_env(BuildChannel::beta), "beta");
}

// The whole text is compared, so added white space or a changed key order fails the test.
TEST(ConfigObject, IsCompactJsonWithKeysInOrder) {
  EXPECT_EQ(config_object_json(BuildChannel::production, "https://admin.ostrel.app/admin/"),
            R"({"appEnv":"production","isNativeApp":true,)"
            R"("onlineUrl":"https://admin.ostrel.app/admin/","platform":"windows"})");
  // The address holds real quotes and a real line break, while the raw literals below expect them
  // as backslash sequences, so the result stays valid JSON.
  EXPECT_EQ(config_object_json(BuildChannel::beta, "https://x/\"q\"\n"),
            R"({"appEnv":"beta","isNativeApp":true,"onlineUrl":"https://x/\"q\"\n",)"
            R"("platform":"windows"})");
}

TEST(UpdateEnablement, RuleTable) {
  const std::string base = "https://updates.ostrel.app/desktop/";
  const std::string prod = "https://updates.ostrel.app/desktop/prod/latest.json";
  struct Case {
    const char* name;
    std::string key;
    json updater;
    std::string identifier;
    bool on;
    // A missing key is reported on the out stream, endpoints of the wrong channel on the err
    // stream. Empty means that no line is expected there.
    std::string out_line;
    std::string err_line;
  };
  const std::string off_key = "[Ostrel Desktop] updates off: built without OSTREL_UPDATER_PUBKEY";
  // nlohmann reads a list of pairs that start with a string as an object, so {{"endpoints",
  // {prod}}} becomes an object holding a list with one address, while {{"endpoints", prod}} holds
  // a bare string. That difference is the point of the "not a list" case.
  const Case cases[] = {
      {"production endpoint", "KEY", {{"endpoints", {prod}}}, "app.ostrel.desktop", true, "", ""},
      {"production endpoint in a beta build",
       "KEY",
       {{"endpoints", {prod}}},
       "app.ostrel.desktop.beta",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [\"" + prod + "\"] are not this build's channel"},
      {"one of two endpoints outside the channel",
       "KEY",
       {{"endpoints", {prod, "https://elsewhere.example/desktop/prod/latest.json"}}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [\"" + prod +
           "\", \"https://elsewhere.example/desktop/prod/latest.json\"] are not this build's "
           "channel"},
      {"only non-string items",
       "KEY",
       {{"endpoints", {1, nullptr, json::object()}}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [] are not this build's channel"},
      {"endpoints not a list",
       "KEY",
       {{"endpoints", prod}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [] are not this build's channel"},
      {"no updater section", "KEY", json(), "app.ostrel.desktop", false, "",
       "[Ostrel Desktop] updates off: endpoints [] are not this build's channel"},
      {"endpoint shorter than the prefix",
       "KEY",
       {{"endpoints", {"https://updates.ostrel.app/"}}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [\"https://updates.ostrel.app/\"] are not this "
       "build's channel"},
      {"quote and backslash escaped",
       "KEY",
       {{"endpoints", {"a\"b\\c"}}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [\"a\\\"b\\\\c\"] are not this build's channel"},
      {"upper-case prefix does not match",
       "KEY",
       {{"endpoints", {"HTTPS://updates.ostrel.app/desktop/prod/latest.json"}}},
       "app.ostrel.desktop",
       false,
       "",
       "[Ostrel Desktop] updates off: endpoints [\"HTTPS://updates.ostrel.app/desktop/prod/"
       "latest.json\"] are not this build's channel"},
      {"empty key", "", {{"endpoints", {prod}}}, "app.ostrel.desktop", false, off_key, ""},
      {"white-space key",
       " \n\t\r\n  ",
       {{"endpoints", {prod}}},
       "app.ostrel.desktop",
       false,
       off_key,
       ""},
      {"Unicode white-space key",
       "\u00a0\u2003\u3000",
       {{"endpoints", {prod}}},
       "app.ostrel.desktop",
       false,
       off_key,
       ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that lines from an earlier one cannot satisfy or spoil this
    // one.
    LogCapture log;
    EXPECT_EQ(updates_enabled(c.key, c.updater, c.identifier, base), c.on) << c.name;
    auto out = log.out();
    auto err = log.err();
    // front() on an empty list would be undefined, so no output is compared as an empty string.
    EXPECT_EQ(out.empty() ? "" : out.front(), c.out_line) << c.name;
    EXPECT_EQ(err.empty() ? "" : err.front(), c.err_line) << c.name;
    // Together with the two comparisons above this allows no extra line: a refusal writes one line
    // and an enabled build none.
    EXPECT_LE(out.size() + err.size(), 1u) << c.name;
  }
}

TEST(UpdateEnablement, TrimsUnicodeWhiteSpaceOnly) {
  // The line separator in front and the no-break space and line break behind are removed; the
  // space inside the key stays.
  EXPECT_EQ(trim_unicode_space("\u2028 key text\u00a0\n"), "key text");
  // The byte 0xff is not valid UTF-8 and so is not white space. Trimming stops there, and the
  // spaces next to it are kept.
  EXPECT_EQ(trim_unicode_space("\xff key \xff"), "\xff key \xff");  // invalid bytes are kept
  EXPECT_EQ(trim_unicode_space("   "), "");
}

TEST(BuildConfigDocument, TheEmbeddedConfigurationParsesWithItsMainWindow) {
  const BuildConfig& config = build_config();
  EXPECT_EQ(config.product_name, "Ostrel");
  EXPECT_EQ(config.version, "2.0.3");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create);
  EXPECT_EQ(main.title, "Ostrel");
  EXPECT_EQ(main.width, 1400);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width.has_value());
  // The port belongs to the local domain only. The expected host starts with "admin." and the
  // endpoint below uses the prod directory, which fits the production and local configurations but
  // not the beta one, whose host is beta.ostrel.app.
  EXPECT_EQ(main.url, "https://admin." + config.ostrel_domain +
                          (config.ostrel_domain == "ostrel.localhost" ? ":8443" : "") + "/admin/");
  EXPECT_EQ(configured_endpoints(config.updater),
            std::vector<std::string>{update_base_address(config) + "prod/latest.json"});
}

// Gives an empty string when the file cannot be opened, so the caller must check for that before
// parsing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The three configurations in config/, read from the tree: each parses and carries its build's
// hosts, identity and update channel, and the values every build shares.
TEST(BuildConfigDocument, EveryShippedConfigurationCarriesItsValues) {
  // The local build counts as production: its identifier has no ".beta" suffix, so its updates
  // come from the prod directory. Its hosts carry the port, which therefore appears in both
  // expected addresses.
  const struct {
    const char* name;
    const char* ostrel_domain;
    const char* app_host;
    const char* update_host;
    const char* identifier;
    BuildChannel channel;
    const char* channel_path;
  } cases[] = {
      {"production", "ostrel.app", "admin.ostrel.app", "updates.ostrel.app", "app.ostrel.desktop",
       BuildChannel::production, "/desktop/prod/"},
      {"beta", "ostrel.app", "beta.ostrel.app", "updates.ostrel.app", "app.ostrel.desktop.beta",
       BuildChannel::beta, "/desktop/beta/"},
      {"local", "ostrel.localhost", "admin.ostrel.localhost:8443", "updates.ostrel.localhost:8443",
       "localhost.ostrel.desktop", BuildChannel::production, "/desktop/prod/"},
  };
  for (const auto& c : cases) {
    // Adds the configuration's name to every failure in this round of the loop.
    SCOPED_TRACE(c.name);
    const std::string text =
        read_text(std::filesystem::path(OSTREL_CONFIG_DIR) / (std::string(c.name) + ".json"));
    // A fatal check leaves the whole test, so the configurations after a broken one are not looked
    // at.
    ASSERT_FALSE(text.empty());
    auto parsed = parse_build_config(text, "KEY");
    ASSERT_TRUE(parsed.ok()) << parsed.error_text();
    // Refers into parsed, which must outlive every use of config in this round.
    const BuildConfig& config = parsed.value();

    EXPECT_EQ(config.ostrel_domain, c.ostrel_domain);
    EXPECT_EQ(config.update_host, c.update_host);
    EXPECT_EQ(config.identifier, c.identifier);
    EXPECT_EQ(build_channel(config.identifier), c.channel);
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows.front().url, std::string("https://") + c.app_host + "/admin/");
    const std::string endpoint =
        std::string("https://") + c.update_host + c.channel_path + "latest.json";
    EXPECT_EQ(configured_endpoints(config.updater), std::vector<std::string>{endpoint});
    {
      LogCapture log;  // with a key, the build's own endpoint turns update checks on
      EXPECT_TRUE(
          updates_enabled("KEY", config.updater, config.identifier, update_base_address(config)));
      // googletest evaluates the streamed message only when the check fails, so front() is not
      // called on an empty list.
      EXPECT_TRUE(log.err().empty()) << log.err().front();
    }

    EXPECT_EQ(config.product_name, "Ostrel");
    EXPECT_EQ(config.version, "2.0.3");
    EXPECT_EQ(config.description, "Ostrel desktop app");
    EXPECT_EQ(config.permission_sets, std::vector<std::string>{"bridge-production"});
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.icons,
              (std::vector<std::string>{"icons/prod/32x32.png", "icons/prod/128x128.png",
                                        "icons/prod/128x128@2x.png", "icons/prod/icon.icns",
                                        "icons/prod/icon.ico"}));
    const auto& main = config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.create);
    EXPECT_EQ(main.title, "Ostrel");
    EXPECT_EQ(main.width, 1400);
    EXPECT_EQ(main.height, 900);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_FALSE(main.max_width.has_value());
    EXPECT_FALSE(main.max_height.has_value());
  }
}

TEST(BuildConfigDocument, RefusesATextThatIsNotAnObject) {
  EXPECT_FALSE(parse_build_config("[1,2]", "").ok());
  // Valid JSON of the right outer shape, but with a string where a number belongs. The wrong type
  // must come back as a failed result too, not as an exception.
  EXPECT_FALSE(parse_build_config("{\"windows\": [{\"width\": \"wide\"}]}", "").ok());
}

}  // namespace
}  // namespace ostrel
