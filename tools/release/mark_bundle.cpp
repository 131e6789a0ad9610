// ostrel-mark-bundle FILE KIND: the packaging step that records in an executable which installer
// kind it was packaged in, by rewriting the three letters of its bundle marker in place.
//   KIND: nsis, msi, deb, rpm or appimage.
// Exit status: 0 done, 1 the file has no marker (or several), 64 usage.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "update_client/bundle.hpp"

using namespace ostrel::update_client;

namespace {

bool is_marker_letter(char c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ostrel-mark-bundle FILE nsis|msi|deb|rpm|appimage\n";
    return 64;
  }
  const std::string path = argv[1];
  const auto kind = bundle_type_from_name(argv[2]);
  if (!kind) {
    std::cerr << "ostrel-mark-bundle: unknown installer kind `" << argv[2] << "`\n";
    return 64;
  }
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "ostrel-mark-bundle: cannot read " << path << "\n";
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A marker is the prefix followed by three capital letters; an executable holds exactly one.
  std::size_t found = std::string::npos;
  for (std::size_t at = bytes.find(kBundleMarkerPrefix); at != std::string::npos;
       at = bytes.find(kBundleMarkerPrefix, at + 1)) {
    const std::size_t letters = at + kBundleMarkerPrefix.size();
    if (letters + 3 > bytes.size() || !is_marker_letter(bytes[letters]) ||
        !is_marker_letter(bytes[letters + 1]) || !is_marker_letter(bytes[letters + 2])) {
      continue;
    }
    if (found != std::string::npos) {
      std::cerr << "ostrel-mark-bundle: " << path << " holds more than one bundle marker\n";
      return 1;
    }
    found = at;
  }
  if (found == std::string::npos) {
    std::cerr << "ostrel-mark-bundle: " << path << " holds no bundle marker\n";
    return 1;
  }
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(found + kBundleMarkerPrefix.size()));
  const std::string_view letters = bundle_marker_letters(*kind);
  out.write(letters.data(), static_cast<std::streamsize>(letters.size()));
  out.close();
  if (!out) {
    std::cerr << "ostrel-mark-bundle: cannot write " << path << "\n";
    return 1;
  }
  std::cout << path << ": bundle type " << bundle_type_name(*kind) << "\n";
  return 0;
}
