// The zip reader on zlib, for builds without libzip (Windows: Debian has no MinGW build of it).
// It reads what update packages use: stored and deflated entries, Zip64 sizes and offsets,
// Info-ZIP Unicode path fields. Every offset and length read from the archive is checked against
// the archive's bounds before it is used, and an entry's bytes are never inflated far past the
// size its directory entry declares. Its error texts are libzip's words for the same faults, so
// staging reports the same sentences whichever reader a build has.
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "update_client/zip_bytes.hpp"
#include "update_client/zip_reader.hpp"

namespace ostrel::update_client {
namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kPiece = 256 * 1024;

using Bytes = ZipBytes;

Error open_error(std::string_view what) {
  return make_error("could not read the zip archive: " + std::string(what));
}

struct Entry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local = 0;  // offset of the local header
  std::uint32_t attributes = 0;
  std::uint64_t data = 0;  // offset of the entry's bytes, from the local header
};

// The 64-bit values of a Zip64 extra field, for the 32-bit fields that are saturated.
bool read_zip64(const Bytes& b, std::uint64_t at, std::uint64_t len, Entry& e, bool big_size,
                bool big_compressed, bool big_offset) {
  std::uint64_t field = at;
  const std::uint64_t end = at + len;
  for (auto [wanted, value] :
       {std::pair{big_size, &e.size}, std::pair{big_compressed, &e.compressed},
        std::pair{big_offset, &e.local}}) {
    if (!wanted) continue;
    if (field + 8 > end) return false;
    *value = b.le(field, 8);
    field += 8;
  }
  return true;
}

// An Info-ZIP Unicode path field that belongs to `stored` (its CRC matches), as libzip reports it.
std::optional<std::string> unicode_path(const Bytes& b, std::uint64_t at, std::uint64_t len,
                                        const std::string& stored) {
  if (len < 5 || b.le(at, 1) != 1) return std::nullopt;
  const auto crc = static_cast<std::uint32_t>(b.le(at + 1, 4));
  const uLong stored_crc =
      crc32(0L, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
  if (crc != stored_crc) return std::nullopt;
  return b.text(at + 5, len - 5);
}

class ZlibZipReader final : public ZipReader {
 public:
  ZlibZipReader(std::span<const std::uint8_t> archive, std::vector<Entry> entries)
      : bytes_(archive), entries_(std::move(entries)) {}

  [[nodiscard]] std::size_t entry_count() const override { return entries_.size(); }

  [[nodiscard]] ZipEntryInfo entry(std::size_t index) const override {
    ZipEntryInfo info;
    if (index >= entries_.size()) {
      info.readable = false;
      return info;
    }
    const Entry& e = entries_[index];
    info.name = e.name;
    const int host = e.made_by >> 8;
    info.host = host == 3 ? ZipHost::unix : host == 0 ? ZipHost::dos : ZipHost::other;
    info.attributes = e.attributes;
    info.encrypted = (e.flags & 0x1) != 0;
    info.method_supported = e.method == kStored || e.method == kDeflated;
    info.size = e.size;
    return info;
  }

  Status read(std::size_t index,
              const std::function<Status(std::span<const std::uint8_t>)>& sink) override {
    if (index >= entries_.size()) return make_error("Invalid argument");
    const Entry& e = entries_[index];
    if (e.flags & 0x1) return make_error("Encryption method not supported");
    const std::span<const std::uint8_t> data = bytes_.span(e.data, e.compressed);
    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    // Hands a piece on; a piece that goes past the declared size reaches the sink first (so its
    // own sentence wins), and reading stops there either way.
    const auto hand = [&](std::span<const std::uint8_t> piece) -> Status {
      total += piece.size();
      crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
      if (auto s = sink(piece); !s) return s;
      if (total > e.size) return make_error("Zip archive inconsistent");
      return {};
    };
    if (e.method == kStored) {
      for (std::size_t at = 0; at < data.size(); at += kPiece) {
        if (auto s = hand(data.subspan(at, std::min(kPiece, data.size() - at))); !s) return s;
      }
    } else if (e.method == kDeflated) {
      if (auto s = inflate_entry(data, hand); !s) return s;
    } else {
      return make_error("Compression method not supported");
    }
    if (total != e.size) return make_error("Zip archive inconsistent");
    if (crc != e.crc) return make_error("CRC error");
    return {};
  }

 private:
  template <class Hand>
  static Status inflate_entry(std::span<const std::uint8_t> data, const Hand& hand) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return make_error("Internal error");
    std::vector<std::uint8_t> out(kPiece);
    std::size_t at = 0;
    Status result;
    while (true) {
      if (z.avail_in == 0 && at < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - at, kPiece);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        at += n;
      }
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        if (auto s = hand({out.data(), produced}); !s) {
          result = s;
          break;
        }
      }
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && at == data.size()) {
        result = make_error("Premature end of file");  // the stream ends before its end mark
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        result = make_error("Compression error");
        break;
      }
    }
    inflateEnd(&z);
    return result;
  }

  Bytes bytes_;
  std::vector<Entry> entries_;
};

// The central directory's place and size, from the end record (and its Zip64 form).
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

Result<Directory> find_directory(const Bytes& b) {
  if (b.size() < 22) return open_error("Not a zip archive");
  // The end record is the last one whose comment reaches exactly to the end of the archive.
  std::uint64_t end = b.size() - 22;
  const std::uint64_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  while (!(b.le(end, 4) == kEndOfCentralDirectory && end + 22 + b.le(end + 20, 2) == b.size())) {
    if (end == lowest) return open_error("Not a zip archive");
    --end;
  }
  if (b.le(end + 4, 2) != 0 || b.le(end + 6, 2) != 0 || b.le(end + 8, 2) != b.le(end + 10, 2))
    return open_error("Multi-disk zip archives not supported");
  Directory d{b.le(end + 16, 4), b.le(end + 12, 4), b.le(end + 10, 2)};
  if ((d.count == 0xFFFF || d.offset == 0xFFFFFFFF || d.size == 0xFFFFFFFF) && end >= 20 &&
      b.le(end - 20, 4) == kZip64Locator) {
    const std::uint64_t record = b.le(end - 20 + 8, 8);
    if (!b.has(record, 56) || b.le(record, 4) != kZip64End) return open_error("Not a zip archive");
    d.count = b.le(record + 32, 8);
    d.size = b.le(record + 40, 8);
    d.offset = b.le(record + 48, 8);
    if (b.le(record + 24, 8) != d.count) return open_error("Multi-disk zip archives not supported");
  }
  if (!b.has(d.offset, d.size) || d.count > d.size / kCentralSize)
    return open_error("Zip archive inconsistent");
  return d;
}

Result<Entry> read_central(const Bytes& b, std::uint64_t& at, std::uint64_t directory_end) {
  if (!b.has(at, kCentralSize) || at + kCentralSize > directory_end ||
      b.le(at, 4) != kCentralHeader)
    return open_error("Zip archive inconsistent");
  Entry e;
  e.made_by = static_cast<std::uint16_t>(b.le(at + 4, 2));
  e.flags = static_cast<std::uint16_t>(b.le(at + 8, 2));
  e.method = static_cast<std::uint16_t>(b.le(at + 10, 2));
  e.crc = static_cast<std::uint32_t>(b.le(at + 16, 4));
  e.compressed = b.le(at + 20, 4);
  e.size = b.le(at + 24, 4);
  const std::uint64_t name_len = b.le(at + 28, 2);
  const std::uint64_t extra_len = b.le(at + 30, 2);
  const std::uint64_t comment_len = b.le(at + 32, 2);
  e.attributes = static_cast<std::uint32_t>(b.le(at + 38, 4));
  e.local = b.le(at + 42, 4);
  const std::uint64_t variable = name_len + extra_len + comment_len;
  if (!b.has(at + kCentralSize, variable) || at + kCentralSize + variable > directory_end)
    return open_error("Zip archive inconsistent");
  e.name = b.text(at + kCentralSize, name_len);

  const bool big_size = e.size == 0xFFFFFFFF;
  const bool big_compressed = e.compressed == 0xFFFFFFFF;
  const bool big_offset = e.local == 0xFFFFFFFF;
  bool zip64_read = !(big_size || big_compressed || big_offset);
  std::optional<std::string> unicode;
  const std::uint64_t extra = at + kCentralSize + name_len;
  for (std::uint64_t x = extra; x + 4 <= extra + extra_len;) {
    const auto id = static_cast<std::uint16_t>(b.le(x, 2));
    const std::uint64_t len = b.le(x + 2, 2);
    if (x + 4 + len > extra + extra_len) break;
    if (id == kZip64Extra && !zip64_read) {
      zip64_read = read_zip64(b, x + 4, len, e, big_size, big_compressed, big_offset);
    } else if (id == kUnicodePathExtra && !unicode) {
      unicode = unicode_path(b, x + 4, len, e.name);
    }
    x += 4 + len;
  }
  if (!zip64_read) return open_error("Zip archive inconsistent");
  if (unicode) e.name = std::move(*unicode);
  at += kCentralSize + variable;
  return e;
}

// The local header agrees with the directory, and the entry's bytes lie before the directory.
Status check_local(const Bytes& b, Entry& e, std::uint64_t directory_offset) {
  if (!b.has(e.local, kLocalSize) || b.le(e.local, 4) != kLocalHeader)
    return open_error("Zip archive inconsistent");
  if (b.le(e.local + 8, 2) != e.method) return open_error("Zip archive inconsistent");
  const std::uint64_t name_len = b.le(e.local + 26, 2);
  const std::uint64_t extra_len = b.le(e.local + 28, 2);
  e.data = e.local + kLocalSize + name_len + extra_len;
  if (e.data > directory_offset || e.compressed > directory_offset - e.data)
    return open_error("Zip archive inconsistent");
  return {};
}

}  // namespace

Result<std::unique_ptr<ZipReader>> open_zip(std::span<const std::uint8_t> archive) {
  const Bytes b(archive);
  auto directory = find_directory(b);
  if (!directory) return directory.error();
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(directory->count));
  std::set<std::string> names;
  std::uint64_t at = directory->offset;
  const std::uint64_t directory_end = directory->offset + directory->size;
  for (std::uint64_t i = 0; i < directory->count; ++i) {
    auto entry = read_central(b, at, directory_end);
    if (!entry) return entry.error();
    if (auto s = check_local(b, *entry, directory->offset); !s) return s.error();
    // Two entries of one name: which one an extractor keeps is anyone's guess.
    if (!names.insert(entry->name).second) return open_error("File already exists");
    entries.push_back(std::move(*entry));
  }
  return std::unique_ptr<ZipReader>(std::make_unique<ZlibZipReader>(archive, std::move(entries)));
}

}  // namespace ostrel::update_client
