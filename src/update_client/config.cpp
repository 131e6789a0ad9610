// Reading the `updater` section of the build configuration and setting the update client up.
#include <filesystem>
#include <system_error>

#include "os/os.hpp"
#include "update_client/semver.hpp"
#include "update_client/update_client.hpp"
#include "url/url.hpp"

namespace ostrel::update_client {
namespace {

using nlohmann::json;

Result<bool> read_flag(const json& section, const char* key) {
  const auto it = section.find(key);
  if (it == section.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error("updater: `" + std::string(key) + "` must be a boolean");
  return it->get<bool>();
}

Status read_windows_settings(const json& section, UpdaterConfig& config) {
  const auto windows = section.find("windows");
  if (windows == section.end() || windows->is_null()) return {};
  if (!windows->is_object()) return make_error("updater: `windows` must be an object");
  if (const auto mode = windows->find("installMode"); mode != windows->end() && !mode->is_null()) {
    const std::string text = mode->is_string() ? mode->get<std::string>() : "";
    if (text == "basicUi") {
      config.install_mode = InstallMode::basic_ui;
    } else if (text == "quiet") {
      config.install_mode = InstallMode::quiet;
    } else if (text == "passive") {
      config.install_mode = InstallMode::passive;
    } else {
      return make_error(
          "updater: `windows.installMode` must be \"basicUi\", \"quiet\" or "
          "\"passive\"");
    }
  }
  if (const auto args = windows->find("installerArgs");
      args != windows->end() && !args->is_null()) {
    if (!args->is_array()) return make_error("updater: `windows.installerArgs` must be a list");
    for (const auto& arg : *args) {
      if (!arg.is_string()) return make_error("updater: `windows.installerArgs` must hold strings");
      config.installer_args.push_back(arg.get<std::string>());
    }
  }
  return {};
}

}  // namespace

Result<UpdaterConfig> read_updater_config(const json& section, std::optional<std::string> pubkey) {
  UpdaterConfig config;
  if (!section.is_null() && !section.is_object()) {
    return make_error("updater: the `updater` section must be an object");
  }
  const json empty = json::object();
  const json& s = section.is_object() ? section : empty;

  const std::pair<const char*, bool*> flags[] = {
      {"dangerousInsecureTransportProtocol", &config.dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", &config.dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", &config.dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", &config.require_signed_version},
      {"allowDowngrades", &config.allow_downgrades},
  };
  for (const auto& [key, field] : flags) {
    auto value = read_flag(s, key);
    if (!value) return value.error();
    *field = *value;
  }

  if (const auto endpoints = s.find("endpoints"); endpoints != s.end() && !endpoints->is_null()) {
    if (!endpoints->is_array()) return make_error("updater: `endpoints` must be a list of URLs");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return make_error("updater: `endpoints` must be a list of URLs");
      const std::string text = endpoint.get<std::string>();
      auto parsed = url::parse(text);
      if (!parsed)
        return make_error("updater: invalid endpoint `" + text + "`: " + parsed.error_text());
      if (parsed->scheme != "https" && !config.dangerous_insecure_transport_protocol) {
        return make_error(
            "updater: The configured updater endpoint must use a secure protocol like `https`.");
      }
      config.endpoints.push_back(text);
    }
  }

  if (const auto key = s.find("pubkey"); key != s.end() && key->is_string()) {
    config.pubkey = key->get<std::string>();
  }
  if (pubkey) config.pubkey = std::move(*pubkey);

  if (auto windows = read_windows_settings(s, config); !windows) return windows.error();
  return config;
}

Result<UpdateClient> set_up_update_client(UpdaterConfig config, Installation installation,
                                          CodeSettings code) {
  if (config.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  // The folder of the running executable is what an installer replaces: without it there is
  // nothing to update.
  const auto exe = os::executable_path();
  if (!exe || !exe->has_parent_path()) {
    return make_error("Failed to determine updater package extract path.");
  }
  if (auto current = parse_version(strip_v_prefix(installation.current_version)); !current) {
    return make_error("invalid current version `" + installation.current_version +
                      "`: " + current.error_text());
  }
  return UpdateClient{std::move(config), std::move(installation), std::move(code)};
}

std::string check_user_agent() {
  return "ostrel-update-client/" OSTREL_UPDATE_CLIENT_VERSION;
}

}  // namespace ostrel::update_client
