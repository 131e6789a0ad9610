// A build without an archive library: zip packages are refused with a sentence that says why;
// installer packages (.exe, .msi) stage as everywhere else.
#include "update_client/zip_reader.hpp"

namespace ostrel::update_client {

Result<std::unique_ptr<ZipReader>> open_zip(std::span<const std::uint8_t> /*archive*/) {
  return make_error("could not read the zip archive: this build has no zip support");
}

}  // namespace ostrel::update_client
