// Any bytes as an update manifest: the bounded JSON reader, then the manifest reader and the choice
// of platform entry.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "update_client/choose.hpp"
#include "update_client/json_reader.hpp"
#include "update_client/manifest.hpp"

using namespace ostrel::update_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = read_json({data, size});
  if (!value) return 0;
  auto manifest = read_manifest(*value);
  if (!manifest) return 0;
  // The version written back reads as the same version.
  auto again = parse_version(manifest->version.to_string());
  if (!again || !(*again == manifest->version)) __builtin_trap();
  for (auto bundle : {std::optional<BundleType>(BundleType::nsis), std::optional<BundleType>()}) {
    (void)choose_platform(*manifest, std::nullopt, bundle);
  }
  (void)choose_platform(*manifest, std::string("windows-x86_64-msi"), std::nullopt);
  return 0;
}
