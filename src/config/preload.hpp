// The preload script every application window carries, with the configuration object written in.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The script with `config_json` at its one insertion point and the build's Ostrel domain in place.
std::string render_preload(std::string_view config_json);

}  // namespace ostrel
