// The download: one GET into memory, then the signature decides whether the bytes are returned.
#include "update_client/http.hpp"
#include "update_client/update_client.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update {

Result<std::vector<std::uint8_t>> download_update(const UpdateRecord& update) {
  auto response = http_get(update.url, update.request, "application/octet-stream");
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return make_error("`Download request failed with status: " + status_text(response->status) +
                      "`");
  }
  const VerifyRequest verify{update.installer.pubkey, update.signature, update.version,
                             update.installer.require_signed_version};
  if (auto verified = verify_package(response->body, verify); !verified) return verified.error();
  return std::move(response->body);
}

}  // namespace ostrel::update
