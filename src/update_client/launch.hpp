// The installer's command line, built as Windows receives it, and what a failed start means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_client/stage.hpp"
#include "update_client/update_client.hpp"

namespace ostrel::update_client {

struct InstallCommand {
  std::string program;             // what the system is asked to open
  std::vector<std::string> parts;  // the pieces of the command line, already escaped

  // The parts joined with single spaces: the Windows command-line text.
  [[nodiscard]] std::string command_line() const;
};

// "/P" "/UPDATE" ["/R"] "/ARGS" args... installerArgs...
InstallCommand nsis_command(const std::string& installer, const InstallerSettings& settings,
                            bool relaunch);

// msiexec "/i" package mode "/promptrestart" installerArgs... [AUTOLAUNCHAPP LAUNCHAPPARGS]
// `system_root` is the value of SYSTEMROOT when it is set.
InstallCommand msi_command(const std::string& package, const InstallerSettings& settings,
                           bool relaunch, const std::optional<std::string>& system_root);

// The Windows command-line parser's quoting, with '/' added to the characters that force quotes.
std::string escape_nsis_argument(std::string_view arg);
// One argument inside LAUNCHAPPARGS="...".
std::string escape_msi_property_argument(std::string_view arg);

struct PreparedInstall {
  StagedInstaller staged;
  InstallCommand command;
};

// Stages the package in a fresh folder under `temp` and builds the command that starts it;
// starts nothing. install_update does this, then the clean-up and the start.
Result<PreparedInstall> prepare_install(const UpdateRecord& update,
                                        const std::vector<std::uint8_t>& package,
                                        const std::filesystem::path& temp);

// The error of a failed start by the value the system returned (32 or less). For the codes that
// have one, `system_text` is the operating system's own text.
std::string launch_error_text(int code, std::string_view system_text);

}  // namespace ostrel::update_client
