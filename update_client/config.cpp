// Reading the updater settings of the build configuration and setting the updater up.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "update_client/semver.hpp"
#include "update_client/update_client.hpp"
#include "url/url.hpp"

namespace ostrel::update {
namespace {

using nlohmann::json;

// Unicode white space at either end, as the build-time key text may carry line breaks.
std::string trim_white_space(std::string_view text) {
  static constexpr std::string_view kMultiByte[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
      "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
      "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
      "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  const auto strip = [&](bool front) {
    while (!text.empty()) {
      const char c = front ? text.front() : text.back();
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        front ? text.remove_prefix(1) : text.remove_suffix(1);
        continue;
      }
      bool removed = false;
      for (std::string_view ws : kMultiByte) {
        if (front ? text.starts_with(ws) : text.ends_with(ws)) {
          front ? text.remove_prefix(ws.size()) : text.remove_suffix(ws.size());
          removed = true;
          break;
        }
      }
      if (!removed) return;
    }
  };
  strip(true);
  strip(false);
  return std::string(text);
}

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

Result<UpdaterConfig> read_updater_config(const json& section, std::string_view pubkey_text) {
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
  if (std::string build_key = trim_white_space(pubkey_text); !build_key.empty()) {
    config.pubkey = std::move(build_key);
  }

  if (auto windows = read_windows_settings(s, config); !windows) return windows.error();
  return config;
}

Result<Updater> set_up_updater(UpdaterConfig config, Installation installation, CodeSettings code) {
  if (config.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  // The installer is staged beside nothing of ours, but an installation whose executable cannot
  // be located cannot be updated in place either.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) {
    return make_error("Failed to determine updater package extract path.");
  }
  if (auto current = parse_version(strip_v_prefix(installation.current_version)); !current) {
    return make_error("invalid current version `" + installation.current_version +
                      "`: " + current.error_text());
  }
  return Updater{std::move(config), std::move(installation), std::move(code)};
}

std::string check_user_agent() {
  return "ostrel-update-client/" OSTREL_UPDATE_CLIENT_VERSION;
}

}  // namespace ostrel::update
