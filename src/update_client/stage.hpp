// Staging: the package written to a fresh folder in the temporary folder, an installer file or the
// extracted content of a zip archive, ready to be started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace ostrel::update_client {

enum class PackageKind { executable, msi, zip };
enum class InstallerKind { nsis, msi };

// Told apart by the first bytes; anything else is "invalid updater binary format".
Result<PackageKind> package_kind(std::span<const std::uint8_t> package);

// Creates `temp`/<app>-<version>-updater-<6 random letters and digits>, never reusing a path that
// exists already.
Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& temp,
                                                    std::string_view app_name,
                                                    std::string_view version);

// Extracts every entry of `archive` into `folder`. The whole archive is checked first: an entry
// that could land outside the folder (absolute or drive paths, "..", links, empty or duplicate
// names, a Unicode name that differs from the stored one) refuses it before anything is written.
Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

struct StagedInstaller {
  std::filesystem::path folder;
  std::filesystem::path file;
  InstallerKind kind = InstallerKind::nsis;
  bool written_from_package = false;  // an .exe/.msi written by us (deleted if the start fails)
};

Result<StagedInstaller> stage_package(std::span<const std::uint8_t> package,
                                      const std::filesystem::path& temp, std::string_view app_name,
                                      std::string_view version);

}  // namespace ostrel::update_client
