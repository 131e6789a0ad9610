// The build configuration embedded into the program when it is built, and the values derived
// from it. Nothing here is read from disk or changed at run time.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace ostrel {

// One window declaration of the configuration: what a backend applies, and the schema's fields no
// backend applies, read with their types so that a declaration keeps its shape. The setup routine
// builds the main window itself (`create` is false in every configuration); the shell sends its own
// user agent; the other fields keep the engine's defaults.
struct WindowConfig : fw::WindowEntry {
  bool create = true;
  bool maximizable = true, minimizable = true;
  bool transparent = false, content_protected = false, drag_drop_enabled = true;
  std::optional<std::string> user_agent;
};

struct BuildConfig {
  std::string product_name;   // "Ostrel"
  std::string version;        // "2.0.3"
  std::string identifier;     // reverse-domain application identifier
  std::string description;    // package description
  std::string ostrel_domain;  // the domain whose host and subdomains are Ostrel pages
  std::string update_host;    // host (and port, in the local build) of the update manifests
  std::vector<WindowConfig> windows;
  std::vector<std::string> permission_sets;
  std::string frontend_dist;
  std::vector<std::string> icons;
  nlohmann::json updater;      // the `updater` section as written (object, or null when absent)
  std::string updater_pubkey;  // OSTREL_UPDATER_PUBKEY at build time, as given (may be blank)
};

// The configuration of this build (parsed once from the embedded text).
const BuildConfig& build_config();

// Parses a configuration document; used for the embedded one and by tests.
Result<BuildConfig> parse_build_config(std::string_view json_text, std::string updater_pubkey);

// "https://" + update host + "/desktop/": where every update channel of this build lives.
std::string update_base_address(const BuildConfig& config);

// The local configuration: its hosts live under the loopback-only "localhost" domain, served by the
// local stand-in with its per-run test certificate.
bool is_local_build(const BuildConfig& config);

}  // namespace ostrel
