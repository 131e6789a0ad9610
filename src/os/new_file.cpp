// What every OS shares of creating a file: create, write, close, and remove what was left half
// written.
#include "os/os.hpp"

namespace ostrel::os {

Status create_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       bool executable) {
  auto file = NewFile::create(path, executable);
  if (!file) return file.error();
  Status written = file->write(bytes);
  if (Status closed = file->close(); written && !closed) written = closed;
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return written;
}

}  // namespace ostrel::os
