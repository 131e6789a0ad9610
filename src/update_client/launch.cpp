#include "update_client/launch.hpp"

#include "update_client/encoding.hpp"

namespace ostrel::update_client {
namespace {

// Arguments of the running process reach the installer only when it is to start the app again.
std::vector<std::string> relaunch_arguments(const InstallerSettings& settings) {
  if (settings.process_args.size() <= 1) return {};
  return {settings.process_args.begin() + 1, settings.process_args.end()};
}

// A path for msiexec: quoted when a space or tab would split it.
std::string quote_path(const std::string& path) {
  if (path.find_first_of(" \t") == std::string::npos) return path;
  return "\"" + path + "\"";
}

}  // namespace

std::string InstallCommand::command_line() const {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

std::string escape_nsis_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quotation mark are doubled, and the mark itself is escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  if (quote) {
    out.append(backslashes * 2, '\\');
    out.push_back('"');
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string escape_msi_property_argument(std::string_view raw) {
  const std::string arg = replace_invalid_utf8(raw);
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string escaped;
  for (char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped.push_back(c);
    }
  }
  const std::size_t equals = escaped.find('=');
  if (escaped.front() == '-' && equals != std::string::npos) {
    return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

InstallCommand nsis_command(const std::string& installer, const InstallerSettings& settings,
                            bool relaunch) {
  InstallCommand cmd;
  cmd.program = installer;
  if (settings.install_mode == InstallMode::passive) cmd.parts.emplace_back("/P");
  if (settings.install_mode == InstallMode::quiet) cmd.parts.emplace_back("/S");
  cmd.parts.emplace_back("/UPDATE");
  if (relaunch) {
    if (settings.install_mode != InstallMode::basic_ui) cmd.parts.emplace_back("/R");
    cmd.parts.emplace_back("/ARGS");
    for (const std::string& arg : relaunch_arguments(settings)) {
      cmd.parts.push_back(escape_nsis_argument(arg));
    }
  }
  for (const std::string& arg : settings.installer_args) cmd.parts.push_back(arg);
  return cmd;
}

InstallCommand msi_command(const std::string& package, const InstallerSettings& settings,
                           bool relaunch, const std::optional<std::string>& system_root) {
  InstallCommand cmd;
  cmd.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  cmd.parts = {"/i", quote_path(package)};
  switch (settings.install_mode) {
    case InstallMode::basic_ui:
      cmd.parts.emplace_back("/qb+");
      break;
    case InstallMode::quiet:
      cmd.parts.emplace_back("/quiet");
      break;
    case InstallMode::passive:
      cmd.parts.emplace_back("/passive");
      break;
  }
  cmd.parts.emplace_back("/promptrestart");
  for (const std::string& arg : settings.installer_args) cmd.parts.push_back(arg);
  if (relaunch) {
    cmd.parts.emplace_back("AUTOLAUNCHAPP=True");
    std::string joined;
    for (const std::string& arg : relaunch_arguments(settings)) {
      if (!joined.empty()) joined.push_back(' ');
      joined += escape_msi_property_argument(arg);
    }
    cmd.parts.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
  }
  return cmd;
}

std::string launch_error_text(int code, std::string_view system_text) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return std::string(system_text);
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace ostrel::update_client
