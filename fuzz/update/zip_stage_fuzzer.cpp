// Any bytes as a package: its kind, then zip staging into a scratch folder that is emptied after
// every input. Nothing may land outside the scratch folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "update_client/stage.hpp"
#include "update_client/zip_names.hpp"

using namespace ostrel::update_client;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string templ = (fs::temp_directory_path() / "ostrel-zip-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    return fs::path(templ);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> package(data, size);
  (void)read_raw_zip_names(package);
  auto kind = package_kind(package);
  if (!kind || *kind != PackageKind::zip) return 0;
  const fs::path box = scratch() / "box";
  fs::create_directory(box);
  (void)extract_zip(package, box);
  // Everything extracted stays inside the box; then the box goes.
  for (const auto& item : fs::recursive_directory_iterator(scratch())) {
    const auto relative = item.path().lexically_relative(scratch()).string();
    if (relative != "box" && !relative.starts_with("box/")) __builtin_trap();
    if (item.is_symlink()) __builtin_trap();
  }
  fs::remove_all(box);
  return 0;
}
