// The build channel, derived from the application identifier, and the values that follow from it.
#pragma once

#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace ostrel {

enum class BuildChannel { production, beta };

// Beta exactly when the identifier's last five bytes are ".beta".
BuildChannel build_channel(std::string_view identifier);
// "prod" or "beta": the folder of the channel's update manifests.
std::string_view update_channel_name(BuildChannel channel);
// "production" or "beta": what pages read as `appEnv`.
std::string_view app_env(BuildChannel channel);

// The configuration object pages receive as OSTREL_APP_CONFIG, as compact JSON text with the keys
// appEnv, isNativeApp, onlineUrl, platform in that order.
std::string config_object_json(BuildChannel channel, std::string_view online_url);

}  // namespace ostrel
