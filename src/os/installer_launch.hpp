// Starting a staged installer. On Windows the system opens `program` with `command_line`; on
// Linux the staged file itself is started as a program, with the command-line parts as its
// arguments, so that what it receives is what the Windows command line would say.
#pragma once

#include <string>
#include <vector>

namespace ostrel::os {

struct InstallerStart {
  std::string staged_file;         // the installer as staged
  std::string program;             // what Windows is asked to open (the file, or msiexec)
  std::vector<std::string> parts;  // the command line's pieces, already escaped
  std::string command_line;        // the pieces joined with single spaces
};

struct LaunchResult {
  // Above 32: started. Otherwise the value as the system's shell-execute call reports it:
  // 0 (out of resources), 2 (not found), 3 (path not found), 5 (access denied), 8 (out of
  // memory), 11 (bad format), 26 (sharing violation)...
  int code = 0;
  std::string system_text;  // the operating system's text for the failure
};

// Starts the installer detached from this process, so it outlives it. Returns once the start has
// succeeded or failed; it does not wait for the installer.
LaunchResult start_installer(const InstallerStart& start);

}  // namespace ostrel::os
