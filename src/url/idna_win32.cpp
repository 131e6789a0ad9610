// A build without an IDNA library: hosts that are not plain ASCII are refused, which is never
// looser than the browsers' reading (links to them are dropped instead of opened).
#include "url/idna.hpp"

namespace ostrel::url {

Result<std::string> domain_to_ascii(std::string_view /*domain*/) {
  return make_error("internationalised hosts are not supported in this build");
}

}  // namespace ostrel::url
