// Linux: files, folders, threads, the environment and the process, through POSIX and /proc.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "os/os.hpp"

namespace ostrel::os {
namespace {

namespace fs = std::filesystem;

Error failure(const char* what, const fs::path& path, int error) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

// The identity on Linux is the GUI toolkit's program name and window class, and the GTK backend
// sets them before its loop starts: nothing is left to do here.
std::int32_t set_app_identity(const std::string& /*identifier*/) {
  return 0;
}

Result<fs::path> temp_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return make_error("could not find the temporary folder: " + ec.message());
  return temp;
}

std::optional<std::string> environment_value(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

Result<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("could not read the program's path: " + ec.message());
  return exe;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

Result<NewFile> NewFile::create(const fs::path& path, bool executable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0700 : 0600);
  if (fd < 0) return failure("could not create", path, errno);
  return NewFile(path, fd);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status NewFile::write(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("could not write", path_, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status NewFile::close() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0) return failure("could not write", path_, errno);
  return {};
}

Result<bool> create_new_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return failure("could not create", path, errno);
}

void name_this_thread(const std::string& name) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Status start_thread(const std::string& name, std::function<void()> body) {
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  // The thread names itself, so that its name is in place before anything it runs can be seen.
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> run(static_cast<Start*>(arg));
        name_this_thread(run->name);
        run->body();
        return nullptr;
      },
      start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(std::strerror(rc));
  start.release();
  return {};
}

}  // namespace ostrel::os
