#include "config/channel.hpp"

#include <nlohmann/json.hpp>

namespace ostrel {

BuildChannel build_channel(std::string_view identifier) {
  return identifier.ends_with(".beta") ? BuildChannel::beta : BuildChannel::production;
}

std::string_view update_channel_name(BuildChannel channel) {
  return channel == BuildChannel::beta ? "beta" : "prod";
}

std::string_view app_env(BuildChannel channel) {
  return channel == BuildChannel::beta ? "beta" : "production";
}

std::string config_object_json(BuildChannel channel, std::string_view online_url) {
  // nlohmann's object keeps keys sorted by byte order, which is the order pages expect.
  nlohmann::json object = {
      {"appEnv", app_env(channel)},
      {"isNativeApp", true},
      {"onlineUrl", online_url},
      {"platform", "windows"},
  };
  return object.dump();
}

}  // namespace ostrel
