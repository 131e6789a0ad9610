// A build without an HTTP client and signature primitives: checks and downloads fail with a
// sentence that says why, so the update controller reports them and the application goes on.
#include "update_client/update_client.hpp"

namespace ostrel::update_client {

Result<std::optional<UpdateRecord>> check_for_update(const UpdateClient& /*client*/) {
  return make_error("this build has no HTTP transport for update checks");
}

Result<std::vector<std::uint8_t>> download_update(const UpdateRecord& /*update*/) {
  return make_error("this build has no HTTP transport for update downloads");
}

}  // namespace ostrel::update_client
