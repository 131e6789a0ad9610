// The zip reader on zlib: archives made by Python's zipfile (make_zip.py), some then damaged byte
// by byte, read through the staging rules as an update package would be. Each damaged archive
// must be refused with a sentence, and nothing beyond what the archive declares may be written.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "support.hpp"
#include "update_client/stage.hpp"
#include "update_client/zip_reader.hpp"

namespace ostrel::update_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::make_temp_folder;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Where the first entry's data starts (after its local header) and the central directory.
std::size_t first_data(const std::vector<std::uint8_t>& zip) {
  return 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
}
std::size_t central_directory(const std::vector<std::uint8_t>& zip) {
  return le32(zip, zip.size() - 22 + 16);
}

void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A one-entry archive whose entry is stored (method 0).
std::vector<std::uint8_t> stored_zip(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  const std::uint32_t crc = crc32_of(data);
  std::vector<std::uint8_t> z;
  put32(z, 0x04034b50);
  for (std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(z, v);  // version, flags, method, time, date
  put32(z, crc);
  put32(z, size);
  put32(z, size);
  put16(z, static_cast<std::uint32_t>(name.size()));
  put16(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  const auto directory = static_cast<std::uint32_t>(z.size());
  put32(z, 0x02014b50);
  for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(z, v);  // made by, needed, ..., date
  put32(z, crc);
  put32(z, size);
  put32(z, size);
  put16(z, static_cast<std::uint32_t>(name.size()));
  for (std::uint32_t v : {0u, 0u, 0u, 0u}) put16(z, v);  // extra, comment, disk, internal
  put32(z, 0);                                           // external attributes
  put32(z, 0);                                           // local header offset
  z.insert(z.end(), name.begin(), name.end());
  const auto directory_size = static_cast<std::uint32_t>(z.size()) - directory;
  put32(z, 0x06054b50);
  for (std::uint32_t v : {0u, 0u, 1u, 1u}) put16(z, v);
  put32(z, directory_size);
  put32(z, directory);
  put16(z, 0);
  return z;
}

std::uintmax_t bytes_written(const fs::path& folder) {
  std::uintmax_t written = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) written += item.file_size();
  }
  return written;
}

TEST(ZipReader, ReadsStoredAndDeflatedEntries) {
  // Several pieces of output (the text of an archive travels as an argument: zeros it is).
  const std::string big((3u << 20) + 5, '\0');
  auto zip = testing::zip_of(json::array({{{"name", "setup.exe"}, {"data", "MZ setup"}},
                                          {{"name", "docs/"}, {"data", ""}},
                                          {{"name", "docs/big.txt"}, {"zeros", big.size()}}})
                                 .dump());
  auto reader = open_zip(zip);
  ASSERT_TRUE(reader.ok()) << reader.error_text();
  ASSERT_EQ((*reader)->entry_count(), 3u);
  const ZipEntryInfo info = (*reader)->entry(2);
  EXPECT_EQ(info.name, "docs/big.txt");
  EXPECT_EQ(info.size, big.size());
  EXPECT_TRUE(info.method_supported);
  EXPECT_FALSE(info.encrypted);
  std::string read;
  ASSERT_TRUE((*reader)
                  ->read(2,
                         [&](std::span<const std::uint8_t> piece) {
                           read.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                           return Status();
                         })
                  .ok());
  EXPECT_EQ(read, big);

  // A stored entry (Python's zipfile here always deflates), read in pieces as it lies.
  const std::string data(700 * 1024, 's');
  const auto archive = stored_zip("stored.bin", data);  // outlives its reader
  auto stored = open_zip(archive);
  ASSERT_TRUE(stored.ok()) << stored.error_text();
  std::string copied;
  ASSERT_TRUE((*stored)
                  ->read(0,
                         [&](std::span<const std::uint8_t> piece) {
                           copied.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                           return Status();
                         })
                  .ok());
  EXPECT_EQ(copied, data);
}

TEST(ZipReader, RefusesDamagedArchives) {
  const json entries = json::array({{{"name", "setup.exe"}, {"data", std::string(5000, 'M')}},
                                    {{"name", "b.txt"}, {"data", "b"}}});
  const auto good = testing::zip_of(entries.dump());
  const struct {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error_part;
  } cases[] = {
      {"empty", [](auto& z) { z.clear(); }, "could not read the zip archive: Not a zip archive"},
      {"no end record", [](auto& z) { z.resize(z.size() - 10); }, "Not a zip archive"},
      {"directory past the end",
       [](auto& z) { z[z.size() - 22 + 16] = 0xFF, z[z.size() - 22 + 17] = 0xFF; },
       "could not read the zip archive: Zip archive inconsistent"},
      {"more entries than the directory holds",
       [](auto& z) { z[z.size() - 22 + 8] = 200, z[z.size() - 22 + 10] = 200; },
       "Zip archive inconsistent"},
      {"local header gone", [](auto& z) { z[0] = 'X'; }, "Zip archive inconsistent"},
      {"local and central methods differ", [](auto& z) { z[8] = 0; }, "Zip archive inconsistent"},
      {"compressed size past the directory",
       [](auto& z) {
         const std::size_t cd = central_directory(z);
         z[cd + 20] = 0xFF, z[cd + 21] = 0xFF, z[cd + 22] = 0x0F;
       },
       "Zip archive inconsistent"},
      {"second disk", [](auto& z) { z[z.size() - 22 + 4] = 1; }, "Multi-disk"},
      {"damaged deflate data",
       [](auto& z) {
         const std::size_t at = first_data(z);
         for (std::size_t i = 0; i < 8; ++i) z[at + i] = 0xFF;
       },
       "could not read setup.exe: "},
      {"wrong checksum",
       [](auto& z) {
         const std::size_t cd = central_directory(z);
         z[cd + 16] ^= 0x01;
       },
       "could not read setup.exe: CRC error"},
      {"unknown method",
       [](auto& z) {
         const std::size_t cd = central_directory(z);
         z[8] = 99, z[cd + 10] = 99;
       },
       "uses an unsupported compression method"},
      {"encrypted",
       [](auto& z) {
         const std::size_t cd = central_directory(z);
         z[6] |= 1, z[cd + 8] |= 1;
       },
       "is encrypted"},
  };
  const fs::path temp = make_temp_folder("ostrel-zip-damaged");
  for (const auto& c : cases) {
    auto zip = good;
    c.damage(zip);
    const fs::path folder = temp / ("case-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    auto result = extract_zip(zip, folder);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_NE(result.error_text().find(c.error_part), std::string::npos)
        << c.name << ": " << result.error_text();
    EXPECT_LE(bytes_written(folder), 5001u) << c.name;
  }
}

// Sizes that lie: the reader never hands on more than one piece past the declared size, and
// staging refuses the entry by name.
TEST(ZipReader, EntriesLongerThanTheyDeclare) {
  const json setup = {{"name", "setup.exe"}, {"data", "MZ"}};
  const struct {
    json entries;
    std::string error_part;
  } cases[] = {
      {{setup, {{"name", "big.bin"}, {"zeros", 1000}, {"declared_size", 4294967294u}}},
       "would unpack to more than 1073741824 bytes"},
      {{setup, {{"name", "big.bin"}, {"zeros", 4 << 20}, {"declared_size", 1000}}}, "big.bin"},
      {{setup, {{"name", "small.bin"}, {"zeros", 10}, {"declared_size", 1000}}}, "small.bin"},
  };
  const fs::path temp = make_temp_folder("ostrel-zip-lying");
  for (const auto& c : cases) {
    const fs::path folder = temp / ("case-" + std::to_string(&c - cases));
    fs::create_directory(folder);
    auto result = extract_zip(testing::zip_of(c.entries.dump()), folder);
    ASSERT_FALSE(result.ok()) << c.error_part;
    EXPECT_NE(result.error_text().find(c.error_part), std::string::npos) << result.error_text();
    EXPECT_LE(bytes_written(folder), 1002u) << c.error_part;
  }
}

}  // namespace
}  // namespace ostrel::update_client
