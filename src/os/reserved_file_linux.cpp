// Linux: the exclusive creation is open(2) with O_CREAT | O_EXCL | O_NOFOLLOW; the file is known
// again by its device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "os/file_names.hpp"
#include "os/os.hpp"
#include "os/reserved_file.hpp"

namespace ostrel::os {
namespace {

namespace fs = std::filesystem;

Error failure(const char* what, const fs::path& path, int error) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<ReservedFile> ReservedFile::reserve(const fs::path& folder, std::string_view name) {
  for (unsigned n = 0; n <= kMaxNumber; ++n) {
    const fs::path candidate = folder / numbered_file_name(name, n);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failure("could not create", candidate, errno);
    }
    struct stat info {};
    const int stat_rc = ::fstat(fd, &info);
    const int stat_error = errno;
    ::close(fd);
    if (stat_rc != 0) {
      ::unlink(candidate.c_str());
      return failure("could not read", candidate, stat_error);
    }
    return ReservedFile(candidate, info.st_dev, info.st_ino);
  }
  return make_error("every name from " + std::string(name) + " to " +
                    numbered_file_name(name, kMaxNumber) + " is taken in " + folder.string());
}

ReservedFile::ReservedFile(ReservedFile&& other) noexcept
    : path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      settled_(std::exchange(other.settled_, true)) {}

ReservedFile::~ReservedFile() {
  give_up();
}

bool ReservedFile::still_ours() const {
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && info.st_size == 0 &&
         static_cast<std::uint64_t>(info.st_dev) == device_ &&
         static_cast<std::uint64_t>(info.st_ino) == inode_;
}

Status ReservedFile::put_in_place(const fs::path& complete) {
  if (settled_) return make_error("the name " + path_.string() + " is no longer reserved");
  if (!still_ours()) {
    settled_ = true;
    return make_error(path_.string() + " was changed by someone else while the file was written");
  }
  if (::rename(complete.c_str(), path_.c_str()) != 0) {
    return failure("could not rename the finished file to", path_, errno);
  }
  settled_ = true;
  return {};
}

void ReservedFile::give_up() {
  if (std::exchange(settled_, true)) return;
  if (still_ours()) ::unlink(path_.c_str());
}

Result<fs::path> create_private_folder(const fs::path& parent, std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", random(), random());
    const fs::path candidate = parent / (std::string(prefix) + part);
    auto created = create_new_folder(candidate);
    if (!created) return created.error();
    if (*created) return candidate;
  }
  return make_error("could not find a free folder name in " + parent.string());
}

}  // namespace ostrel::os
