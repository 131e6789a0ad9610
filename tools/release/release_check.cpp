// ostrel-release-check: checks an update feed exactly as an installed client would, and says what
// clients will do with it. Exit status: 0 an update (and, when asked, a verified download), 1 up to
// date, 2 the client's error (on standard error), 64 usage.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "config/build_config.hpp"
#include "update_client/launch.hpp"
#include "update_client/update_client.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::update_client;

constexpr std::string_view kUsage =
    "usage: ostrel-release-check --endpoint URL [--endpoint URL ...]\n"
    "           [--pubkey TEXT | --pubkey-file FILE] [--current-version V]\n"
    "           [--bundle-type nsis|msi|deb|rpm|appimage|unknown] [--target KEY]\n"
    "           [--ca-file PEM] [--download [--print-install-command [--relaunch]\n"
    "           [-- APP ARGS...]]]\n"
    "\n"
    "Prints the update record as JSON (exit 0), \"up to date\" (exit 1), or the client's error\n"
    "(exit 2). --pubkey takes the Base64 text of a minisign public key file, as\n"
    "OSTREL_UPDATER_PUBKEY does. Defaults: this build's key, version and bundle type.\n"
    "--download fetches and verifies the package. --print-install-command stages it in a\n"
    "temporary folder and prints the installer program and its command line; APP ARGS are\n"
    "the arguments of the running application, its own path first.\n";

struct Options {
  std::vector<std::string> endpoints;
  std::optional<std::string> pubkey;
  std::string current_version;
  std::optional<BundleType> bundle_type;
  std::optional<std::string> target;
  std::optional<std::string> ca_file;
  bool download = false;
  bool print_install_command = false;
  bool relaunch = false;
  std::vector<std::string> app_args;
};

int usage_error(const std::string& why) {
  std::cerr << "ostrel-release-check: " << why << "\n" << kUsage;
  return 64;
}

int client_error(const std::string& text) {
  std::cerr << text << "\n";
  return 2;
}

// Parses the command line; a usage error is returned as its exit status.
std::optional<int> parse(int argc, char** argv, Options& o) {
  const BuildConfig& build = build_config();
  o.current_version = build.version;
  o.bundle_type = current_bundle_type();
  bool pubkey_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--") {
      o.app_args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg == "--download") {
      o.download = true;
      continue;
    }
    if (arg == "--print-install-command") {
      o.print_install_command = true;
      continue;
    }
    if (arg == "--relaunch") {
      o.relaunch = true;
      continue;
    }
    auto v = value();
    if (!v)
      return usage_error(arg.starts_with("--") ? arg + " needs a value"
                                               : "unknown argument " + arg);
    if (arg == "--endpoint") {
      o.endpoints.push_back(*v);
    } else if (arg == "--pubkey" || arg == "--pubkey-file") {
      if (pubkey_given) return usage_error("give one of --pubkey and --pubkey-file, once");
      pubkey_given = true;
      if (arg == "--pubkey") {
        o.pubkey = *v;
      } else {
        std::ifstream in(*v, std::ios::binary);
        if (!in) return usage_error("cannot read " + *v);
        o.pubkey = std::string(std::istreambuf_iterator<char>(in), {});
      }
    } else if (arg == "--current-version") {
      o.current_version = *v;
    } else if (arg == "--bundle-type") {
      o.bundle_type = bundle_type_from_name(*v);
      if (!o.bundle_type && *v != "unknown") return usage_error("unknown bundle type " + *v);
    } else if (arg == "--target") {
      o.target = *v;
    } else if (arg == "--ca-file") {
      o.ca_file = *v;
    } else {
      return usage_error("unknown argument " + arg);
    }
  }
  if (o.endpoints.empty()) return usage_error("give at least one --endpoint");
  if (o.print_install_command && !o.download) {
    return usage_error("--print-install-command needs --download");
  }
  if ((o.relaunch || !o.app_args.empty()) && !o.print_install_command) {
    return usage_error("--relaunch and APP ARGS go with --print-install-command");
  }
  if (!o.pubkey) o.pubkey = build.updater_pubkey;
  return std::nullopt;
}

nlohmann::json record_json(const UpdateRecord& r) {
  return {{"version", r.version},
          {"current_version", r.current_version},
          {"platform_key", r.platform_key},
          {"url", r.url},
          {"signature", r.signature},
          {"notes", r.notes ? nlohmann::json(*r.notes) : nlohmann::json(nullptr)},
          {"pub_date", r.pub_date ? nlohmann::json(r.pub_date->text) : nlohmann::json(nullptr)}};
}

// Stages into a private temporary folder, prints program and command line, removes the folder.
int print_install_command(const UpdateRecord& record, const std::vector<std::uint8_t>& package) {
  std::error_code ec;
  std::string folder =
      (std::filesystem::temp_directory_path(ec) / "ostrel-release-check-XXXXXX").string();
  if (ec || !::mkdtemp(folder.data())) return client_error("could not create a temporary folder");
  auto prepared = prepare_install(record, package, folder);
  int status = 0;
  if (prepared) {
    std::cout << prepared->command.program << "\n" << prepared->command.command_line() << "\n";
  } else {
    status = client_error(prepared.error_text());
  }
  std::filesystem::remove_all(folder, ec);
  return status;
}

int run(int argc, char** argv) {
  Options o;
  if (auto status = parse(argc, argv, o)) return *status;

  nlohmann::json section = {{"endpoints", o.endpoints}};
  // The key text is handled as the application handles OSTREL_UPDATER_PUBKEY: trimmed, and no key
  // when nothing remains.
  std::string key = trim_unicode_space(*o.pubkey);
  auto config =
      read_updater_config(section, key.empty() ? std::nullopt : std::optional<std::string>(key));
  if (!config) return client_error(config.error_text());
  CodeSettings code;
  code.request.ca_file = o.ca_file;
  code.target = o.target;
  const std::string app_name = build_config().product_name;
  auto updater = set_up_update_client(
      std::move(*config), {o.current_version, o.bundle_type, app_name, o.app_args}, code);
  if (!updater) return client_error(updater.error_text());

  auto checked = check_for_update(*updater);
  if (!checked) return client_error(checked.error_text());
  if (!*checked) {
    std::cout << "up to date\n";
    return 1;
  }
  UpdateRecord record = std::move(**checked);
  std::cout << record_json(record).dump() << "\n";
  if (!o.download) return 0;

  auto package = download_update(record);
  if (!package) return client_error(package.error_text());
  std::cout << "verified " << package->size() << " bytes\n";
  if (!o.print_install_command) return 0;
  record.relaunch_after_install = o.relaunch;
  return print_install_command(record, *package);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  std::cout.flush();
  return status;
}
