// The installers' command lines, written as Windows receives them.
#include <gtest/gtest.h>

#include "update_client/launch.hpp"

namespace ostrel::update_client {
namespace {

InstallerSettings settings_with(std::vector<std::string> process_args,
                                InstallMode mode = InstallMode::passive,
                                std::vector<std::string> installer_args = {}) {
  InstallerSettings s;
  s.install_mode = mode;
  s.process_args = std::move(process_args);
  s.installer_args = std::move(installer_args);
  return s;
}

TEST(NsisCommand, InstallNowAndOnQuit) {
  const auto now =
      nsis_command("C:\\T\\Ostrel-2.0.4-installer.exe", settings_with({"app.exe"}), true);
  EXPECT_EQ(now.program, "C:\\T\\Ostrel-2.0.4-installer.exe");
  EXPECT_EQ(now.command_line(), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(nsis_command("x.exe", settings_with({"app.exe"}), false).command_line(), "/P /UPDATE");
}

TEST(NsisCommand, ModesArgumentsAndInstallerArgs) {
  const struct {
    InstallMode mode;
    bool relaunch;
    const char* expected;
  } cases[] = {
      {InstallMode::passive, true, "/P /UPDATE /R /ARGS --flag \"C:\\My Folder\\\\\" extra /D=x"},
      {InstallMode::quiet, true, "/S /UPDATE /R /ARGS --flag \"C:\\My Folder\\\\\" extra /D=x"},
      {InstallMode::basic_ui, true, "/UPDATE /ARGS --flag \"C:\\My Folder\\\\\" extra /D=x"},
      {InstallMode::basic_ui, false, "/UPDATE extra /D=x"},
  };
  for (const auto& c : cases) {
    const auto s =
        settings_with({"app.exe", "--flag", "C:\\My Folder\\"}, c.mode, {"extra", "/D=x"});
    EXPECT_EQ(nsis_command("i.exe", s, c.relaunch).command_line(), c.expected);
  }
}

TEST(NsisCommand, EscapesLikeTheWindowsParserWithSlashes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"a/b", "\"a/b\""},
      {"C:\\My Folder\\", "\"C:\\My Folder\\\\\""},
      {"C:\\NoSpace\\", "C:\\NoSpace\\"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\\"quote", "back\\\\\\\"quote"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"ünïcode", "ünïcode"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_nsis_argument(c.in), c.out) << c.in;
}

TEST(MsiCommand, ProgramFollowsSystemRoot) {
  const auto s = settings_with({"app.exe"});
  EXPECT_EQ(msi_command("p.msi", s, false, "C:\\Windows").program,
            "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi_command("p.msi", s, false, std::nullopt).program, "msiexec.exe");
}

TEST(MsiCommand, ModesRelaunchAndProperties) {
  const auto s = settings_with({"app.exe", "--name=a value", "x"}, InstallMode::passive, {"X=1"});
  EXPECT_EQ(msi_command("C:\\T\\p.msi", s, true, std::nullopt).command_line(),
            "/i C:\\T\\p.msi /passive /promptrestart X=1 AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--name=\"\"a value\"\" x\"");
  EXPECT_EQ(
      msi_command("C:\\T\\p.msi", settings_with({"a"}, InstallMode::quiet), false, std::nullopt)
          .command_line(),
      "/i C:\\T\\p.msi /quiet /promptrestart");
  EXPECT_EQ(msi_command("C:\\My Temp\\p.msi", settings_with({"a"}, InstallMode::basic_ui), true,
                        std::nullopt)
                .command_line(),
            "/i \"C:\\My Temp\\p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST(MsiCommand, EscapesPropertyArguments) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"--name=a value", "--name=\"\"a value\"\""},
      {"-x=\"q\"", "-x=\"\"\"\"\"\"q\"\"\"\"\"\""},
      {"two words", "\"\"two words\"\""},
      {"no-equals here", "\"\"no-equals here\"\""},
      {"a=b c", "\"\"a=b c\"\""},
      {"bad\xff byte", "\"\"bad\xEF\xBF\xBD byte\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_property_argument(c.in), c.out) << c.in;
}

TEST(LaunchErrors, MapsEveryValue) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "system text"},
      {3, "system text"},
      {5, "system text"},
      {8, "system text"},
      {11, "system text"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {4, "ShellExecuteW failed with code 4"},
      {12, "ShellExecuteW failed with code 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_error_text(c.code, "system text"), c.text) << c.code;
}

}  // namespace
}  // namespace ostrel::update_client
