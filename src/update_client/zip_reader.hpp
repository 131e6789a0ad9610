// Reading a zip archive held in memory: the seam between the staging rules, which build for every
// OS, and the archive library that reads the format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace ostrel::update_client {

// The "version made by" host of an entry's external attributes.
enum class ZipHost : std::uint8_t { dos = 0, unix = 3, other = 255 };

struct ZipEntryInfo {
  std::optional<std::string> name;  // as the library reports it; none when it has no name
  std::optional<ZipHost> host;      // with `attributes`, when the library reports them
  std::uint32_t attributes = 0;
  bool readable = true;  // false: the library cannot describe the entry
  bool encrypted = false;
  bool method_supported = true;
  std::uint64_t size = 0;
};

class ZipReader {
 public:
  virtual ~ZipReader() = default;
  [[nodiscard]] virtual std::size_t entry_count() const = 0;
  [[nodiscard]] virtual ZipEntryInfo entry(std::size_t index) const = 0;
  // Hands the entry's uncompressed bytes to `sink` in pieces; stops at the first error, whose text
  // is the reader's or the sink's.
  virtual Status read(std::size_t index,
                      const std::function<Status(std::span<const std::uint8_t>)>& sink) = 0;
};

// `archive` must outlive the reader. Errors start with "could not read the zip archive: ".
Result<std::unique_ptr<ZipReader>> open_zip(std::span<const std::uint8_t> archive);

}  // namespace ostrel::update_client
