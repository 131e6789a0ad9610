#include "update_client/zip_names.hpp"

#include "update_client/zip_bytes.hpp"

namespace ostrel::update_client {
namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

using Bytes = ZipBytes;

Error unreadable() {
  return make_error("could not read the zip archive's directory");
}

// The local header offset, from the Zip64 extra field when the 32-bit one is saturated.
Result<std::uint64_t> local_offset(const Bytes& b, std::uint64_t header, std::uint64_t extra,
                                   std::uint64_t extra_len) {
  std::uint64_t offset = b.le(header + 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  const bool big_uncompressed = b.le(header + 24, 4) == 0xFFFFFFFF;
  const bool big_compressed = b.le(header + 20, 4) == 0xFFFFFFFF;
  for (std::uint64_t at = extra; at + 4 <= extra + extra_len;) {
    const std::uint64_t id = b.le(at, 2);
    const std::uint64_t len = b.le(at + 2, 2);
    if (at + 4 + len > extra + extra_len) break;
    if (id == 0x0001) {
      const std::uint64_t field = at + 4 + (big_uncompressed ? 8 : 0) + (big_compressed ? 8 : 0);
      if (field + 8 > at + 4 + len) break;
      return b.le(field, 8);
    }
    at += 4 + len;
  }
  return unreadable();
}

}  // namespace

Result<std::vector<RawZipName>> read_raw_zip_names(std::span<const std::uint8_t> archive) {
  const Bytes b(archive);
  // The end record is the last one whose comment reaches exactly to the end of the archive.
  if (b.size() < 22) return unreadable();
  std::uint64_t end = b.size() - 22;
  const std::uint64_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  while (!(b.le(end, 4) == kEndOfCentralDirectory && end + 22 + b.le(end + 20, 2) == b.size())) {
    if (end == lowest) return unreadable();
    --end;
  }
  std::uint64_t count = b.le(end + 10, 2);
  std::uint64_t directory = b.le(end + 16, 4);
  if ((count == 0xFFFF || directory == 0xFFFFFFFF) && end >= 20 &&
      b.le(end - 20, 4) == kZip64Locator) {
    const std::uint64_t record = b.le(end - 20 + 8, 8);
    if (!b.has(record, 56) || b.le(record, 4) != kZip64End) return unreadable();
    count = b.le(record + 32, 8);
    directory = b.le(record + 48, 8);
  }

  std::vector<RawZipName> names;
  std::uint64_t at = directory;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!b.has(at, 46) || b.le(at, 4) != kCentralHeader) return unreadable();
    const std::uint64_t name_len = b.le(at + 28, 2);
    const std::uint64_t extra_len = b.le(at + 30, 2);
    const std::uint64_t comment_len = b.le(at + 32, 2);
    if (!b.has(at + 46, name_len + extra_len + comment_len)) return unreadable();
    RawZipName name;
    name.central = b.text(at + 46, name_len);
    auto local = local_offset(b, at, at + 46 + name_len, extra_len);
    if (!local) return local.error();
    if (!b.has(*local, 30) || b.le(*local, 4) != kLocalHeader) return unreadable();
    const std::uint64_t local_name_len = b.le(*local + 26, 2);
    if (!b.has(*local + 30, local_name_len)) return unreadable();
    name.local = b.text(*local + 30, local_name_len);
    names.push_back(std::move(name));
    at += 46 + name_len + extra_len + comment_len;
  }
  return names;
}

}  // namespace ostrel::update_client
