// The calls the core and the update client make to the operating system itself, outside the
// window framework. Each OS has its own sources beside this header (chosen in CMake); nothing
// here links a GUI toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace ostrel::os {

// Sets the identity that groups the program's windows and notifications (on Windows the explicit
// application user-model id). Returns the system's result code: negative means failure. On Linux
// the identity is the GUI toolkit's program name and class, which its backend sets.
std::int32_t set_app_identity(const std::string& identifier);

// What becomes of a link the system could not open: the system's text.
using OpenFailure = std::function<void(const Error& error)>;

// Hands `url` to the system's default handler of its scheme and returns without waiting for the
// system, which may take seconds (a portal asking the user, a handler started over D-Bus). A
// failure reaches `on_failure`: on Linux later, on the main loop of the calling thread's default
// GLib context (the shell's event loop); on Windows within the call.
void open_with_default_handler(const std::string& url, OpenFailure on_failure);

// The user's folder for runtime files (sockets, per-run certificates of local servers).
std::string user_runtime_dir();

// The user's folder for temporary files.
Result<std::filesystem::path> temp_folder();

// The value of an environment variable, when it is set.
std::optional<std::string> environment_value(const std::string& name);

// The running program's own file.
Result<std::filesystem::path> executable_path();

// The arguments this process was started with, its program first.
std::vector<std::string> process_arguments();

// A file this process has just created, never through an existing name or link; closed when the
// object goes. `executable` asks for a file the system may start as a program.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path, bool executable = false);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  Status write(std::span<const std::uint8_t> bytes);
  // Closes the file; a failure here is the last write's failure.
  Status close();

 private:
  NewFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  std::intptr_t handle_;  // the file descriptor or the Windows handle; -1 once closed
};

// Creates `path` as a new file and writes `bytes`.
Status create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       bool executable = false);

// Creates `path` as a new folder: true. False: something (a folder, a file, a link) has that
// name already. An error for any other failure.
Result<bool> create_new_folder(const std::filesystem::path& path);

// Runs `body` on a new detached thread named `name` (as debuggers and process lists show it).
Status start_thread(const std::string& name, std::function<void()> body);

// Names the calling thread, for a thread started otherwise (one that is joined, say).
void name_this_thread(const std::string& name);

// Ends the process with `status` at once: what was written to the standard streams is flushed,
// and no static destructor or exit handler runs, so threads still at work (an update check, a
// dialog's answer, a download's helper) never find the state they use torn down under them.
[[noreturn]] void end_process(int status);

}  // namespace ostrel::os
