#include "update_client/stage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "update_client/encoding.hpp"
#include "update_client/zip_names.hpp"

namespace ostrel::update {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) {
  return std::strerror(error);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Status write_all(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("could not write " + path.string() + ": " + system_error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Creates `path` as a new file, never through an existing name or link, and writes `bytes`.
Status write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0)
    return make_error("could not create " + path.string() + ": " + system_error_text(errno));
  Status written = write_all(fd, bytes.data(), bytes.size(), path);
  if (::close(fd) != 0 && written) {
    written = make_error("could not write " + path.string() + ": " + system_error_text(errno));
  }
  return written;
}

// A name that stays one item inside the staging folder.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// ---- zip archives -------------------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// What an archive may hold: an installer and a few files beside it, in folders of sane depth.
// The bounds keep planning linear and what extraction writes no larger than a package may be.
constexpr std::size_t kMaxEntries = 65535;
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxNameDepth = 64;
constexpr zip_uint64_t kMaxExtractedBytes = zip_uint64_t{1} << 30;

struct PlannedEntry {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;  // path components below the staging folder
  bool directory = false;
  zip_uint64_t size = 0;
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Result<ZipHandle> open_archive(std::span<const std::uint8_t> archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("could not read the zip archive: " + text);
  }
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("could not read the zip archive: " + text);
  }
  zip_error_fini(&error);
  return ZipHandle(za);
}

Result<PlannedEntry> plan_entry(zip_t* za, zip_uint64_t index, const RawZipName& stored) {
  const char* reported = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  if (!reported) return make_error("the zip archive has an entry without a readable name");
  const std::string name = stored.central;
  // A name is shown in full only when it is of sane length.
  const std::string_view reported_view(reported);
  const std::string shown =
      reported_view.size() <= 200
          ? nlohmann::json(std::string(reported_view))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          : nlohmann::json(std::string(reported_view.substr(0, 100)))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                "...";
  const auto refuse = [&](std::string_view why) {
    return make_error("the zip archive entry " + shown + " " + std::string(why));
  };
  // libzip reports the name of a Unicode-path field instead of the stored one; another extractor
  // may use either, so both must agree, and the local header must say the same.
  if (name != reported) return refuse("carries a Unicode name that differs from its stored name");
  if (stored.local != name) return refuse("has another name in its local header");
  if (name.empty()) return refuse("has an empty name");
  if (name.size() > kMaxNameBytes) {
    return refuse("has a name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  const auto separators =
      std::count_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; });
  if (static_cast<std::size_t>(separators) > kMaxNameDepth) {
    return refuse("is nested deeper than " + std::to_string(kMaxNameDepth) + " folders");
  }
  if (!check_utf8(name)) return refuse("has a name that is not UTF-8 text");

  PlannedEntry entry;
  entry.index = index;
  std::string_view rest = name;
  if (rest.back() == '/' || rest.back() == '\\') {
    entry.directory = true;
    rest.remove_suffix(1);
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = rest.find_first_of("/\\", start);
    const std::string_view part =
        rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!is_plain_name(part) || std::any_of(part.begin(), part.end(), [](char c) {
          return static_cast<unsigned char>(c) < 32;
        })) {
      return refuse("would be written outside the staging folder");
    }
    entry.parts.emplace_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }

  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
    constexpr zip_uint32_t kDosReparsePoint = 0x400;
    const zip_uint32_t type = (attributes >> 16) & S_IFMT;
    if (opsys == ZIP_OPSYS_UNIX && type != 0 && type != S_IFREG && type != S_IFDIR) {
      return refuse("is a link or a special file");
    }
    if (opsys == ZIP_OPSYS_DOS && (attributes & kDosReparsePoint)) return refuse("is a link");
  }

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return refuse("cannot be read");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return refuse("is encrypted");
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    return refuse("uses an unsupported compression method");
  }
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if (entry.directory && entry.size != 0) return refuse("is a folder with content");
  return entry;
}

// The paths planned so far, one node per path component, so that checking a name costs its length
// however deep it goes. Names compare without case, as they do on the installers' file system.
struct PathNode {
  bool folder = false;
  bool named = false;  // an entry of the archive has exactly this path
  std::map<std::string, PathNode> children;
};

// Records the entry's path. When it clashes with one already planned (the same name, or a file
// where a folder is needed or the other way round), returns how many of its components make the
// clashing path.
std::optional<std::size_t> record_path(PathNode& root, const PlannedEntry& entry) {
  PathNode* node = &root;
  for (std::size_t k = 0; k < entry.parts.size(); ++k) {
    const bool folder = k + 1 < entry.parts.size() || entry.directory;
    const auto [it, inserted] = node->children.try_emplace(lower_ascii(entry.parts[k]));
    if (inserted) {
      it->second.folder = folder;
    } else if (!folder || !it->second.folder) {
      return k + 1;
    }
    node = &it->second;
  }
  if (node->named) return entry.parts.size();
  node->named = true;
  return std::nullopt;
}

// The first `count` components, lower-case, as one path.
std::string lower_path(const PlannedEntry& entry, std::size_t count) {
  std::string path;
  for (std::size_t k = 0; k < count; ++k) {
    if (k) path += '/';
    path += lower_ascii(entry.parts[k]);
  }
  return path;
}

// Every entry, checked, before a single byte is written.
Result<std::vector<PlannedEntry>> plan_extraction(zip_t* za,
                                                  std::span<const std::uint8_t> archive) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count > static_cast<zip_int64_t>(kMaxEntries)) {
    return make_error("the zip archive has more than " + std::to_string(kMaxEntries) + " entries");
  }
  auto stored = read_raw_zip_names(archive);
  if (!stored) return stored.error();
  if (count < 0 || stored->size() != static_cast<std::size_t>(count)) {
    return make_error("could not read the zip archive's directory");
  }
  std::vector<PlannedEntry> plan;
  PathNode root;
  root.folder = true;
  zip_uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto entry =
        plan_entry(za, static_cast<zip_uint64_t>(i), (*stored)[static_cast<std::size_t>(i)]);
    if (!entry) return entry.error();
    if (const auto clash = record_path(root, *entry)) {
      return make_error("the zip archive has more than one entry named " +
                        nlohmann::json(lower_path(*entry, *clash)).dump());
    }
    total += std::min(entry->size, kMaxExtractedBytes + 1);
    if (total > kMaxExtractedBytes) {
      return make_error("the zip archive would unpack to more than " +
                        std::to_string(kMaxExtractedBytes) + " bytes");
    }
    plan.push_back(std::move(*entry));
  }
  return plan;
}

Status make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  struct stat st {};
  if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return make_error("could not create " + path.string() + ": " + system_error_text(errno));
}

Status extract_entry(zip_t* za, const PlannedEntry& entry, const fs::path& folder) {
  fs::path path = folder;
  for (std::size_t k = 0; k + 1 < entry.parts.size(); ++k) {
    path /= entry.parts[k];
    if (auto s = make_folder(path); !s) return s;
  }
  path /= entry.parts.back();
  if (entry.directory) return make_folder(path);

  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za, entry.index, 0));
  if (!in) return make_error("could not read " + entry.parts.back() + ": " + zip_strerror(za));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return make_error("could not create " + path.string() + ": " + system_error_text(errno));
  FdCloser closer{fd};
  std::vector<std::uint8_t> buffer(256 * 1024);
  zip_uint64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return make_error("could not read " + entry.parts.back() + ": " +
                        zip_file_strerror(in.get()));
    }
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
    if (total > entry.size)
      return make_error("the zip archive entry " + entry.parts.back() + " is longer than it says");
    if (auto s = write_all(fd, buffer.data(), static_cast<std::size_t>(n), path); !s) return s;
  }
  return {};
}

// The first entry directly in the folder, in the order the file system lists them, whose
// extension is exactly "exe" or "msi".
Result<StagedInstaller> find_installer(const fs::path& folder) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string ext = item.path().extension().string();
    if (ext != ".exe" && ext != ".msi") continue;
    if (!item.is_regular_file(ec)) continue;
    StagedInstaller staged;
    staged.folder = folder;
    staged.file = item.path();
    staged.kind = ext == ".exe" ? InstallerKind::nsis : InstallerKind::msi;
    return staged;
  }
  if (ec) return make_error("could not list " + folder.string() + ": " + ec.message());
  return make_error("binary for the current target not found in the archive");
}

}  // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> p) {
  static constexpr std::uint8_t kMsi[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static constexpr std::uint8_t kSpannedZip[] = {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
  const auto starts_with = [&p](std::span<const std::uint8_t> prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
  };
  if (p.size() >= 2 && p[0] == 'M' && p[1] == 'Z') return PackageKind::executable;
  if (starts_with(kMsi)) return PackageKind::msi;
  if (p.size() >= 4 && p[0] == 'P' && p[1] == 'K' &&
      ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8))) {
    return PackageKind::zip;
  }
  if (starts_with(kSpannedZip)) return PackageKind::zip;
  return make_error("invalid updater binary format");
}

Result<fs::path> create_staging_folder(const fs::path& temp, std::string_view app_name,
                                       std::string_view version) {
  const std::string stem = std::string(app_name) + "-" + std::string(version) + "-updater-";
  if (!is_plain_name(stem)) return make_error("invalid staging folder name " + stem);
  if (sodium_init() < 0) return make_error("the random source could not be initialised");
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i)
      name.push_back(kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)]);
    const fs::path path = temp / name;
    // mkdir fails when anything (a folder, a file, a link) has that name already.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) {
      return make_error("could not create " + path.string() + ": " + system_error_text(errno));
    }
  }
  return make_error("could not create a new staging folder in " + temp.string());
}

Status extract_zip(std::span<const std::uint8_t> archive, const fs::path& folder) {
  auto za = open_archive(archive);
  if (!za) return za.error();
  auto plan = plan_extraction(za->get(), archive);
  if (!plan) return plan.error();
  for (const PlannedEntry& entry : *plan) {
    if (auto s = extract_entry(za->get(), entry, folder); !s) return s;
  }
  return {};
}

Result<StagedInstaller> stage_package(std::span<const std::uint8_t> package, const fs::path& temp,
                                      std::string_view app_name, std::string_view version) {
  auto kind = package_kind(package);
  if (!kind) return kind.error();
  auto folder = create_staging_folder(temp, app_name, version);
  if (!folder) return folder.error();

  if (*kind == PackageKind::zip) {
    if (auto s = extract_zip(package, *folder); !s) return s.error();
    auto staged = find_installer(*folder);
    if (!staged) return staged.error();
    // Started as a program where the system asks for it (Linux); harmless elsewhere.
    ::chmod(staged->file.c_str(), 0700);
    return staged;
  }

  StagedInstaller staged;
  staged.folder = *folder;
  staged.kind = *kind == PackageKind::msi ? InstallerKind::msi : InstallerKind::nsis;
  staged.file = *folder / (std::string(app_name) + "-" + std::string(version) + "-installer" +
                           (*kind == PackageKind::msi ? ".msi" : ".exe"));
  staged.written_from_package = true;
  if (auto written = write_new_file(staged.file, package); !written) {
    std::error_code ec;
    fs::remove(staged.file, ec);
    return written.error();
  }
  return staged;
}

}  // namespace ostrel::update
