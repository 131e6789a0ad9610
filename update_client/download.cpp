// The download: one GET into memory, then the signature decides whether the bytes are returned.
// A prehashed signature signs the package's hash, so the package is hashed as its bytes arrive and
// the signature is checked as soon as the last one is in; a legacy signature signs the bytes
// themselves and is checked over the whole package afterwards.
#include <optional>

#include "update_client/http.hpp"
#include "update_client/update_client.hpp"
#include "update_client/verify.hpp"

namespace ostrel::update {

Result<std::vector<std::uint8_t>> download_update(const UpdateRecord& update) {
  std::optional<PackageHasher> hasher;
  BodyObserver observer;
  if (is_prehashed_signature(update.signature)) {
    hasher.emplace();
    observer = [&hasher](std::span<const std::uint8_t> bytes) { hasher->update(bytes); };
  }
  auto response = http_get(update.url, update.request, "application/octet-stream", observer);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return make_error("`Download request failed with status: " + status_text(response->status) +
                      "`");
  }
  std::optional<PackageDigest> digest;
  if (hasher) digest = hasher->finish();
  const VerifyRequest verify{update.installer.pubkey, update.signature, update.version,
                             update.installer.require_signed_version};
  if (auto verified = verify_package(response->body, verify, digest ? &*digest : nullptr);
      !verified) {
    return verified.error();
  }
  return std::move(response->body);
}

}  // namespace ostrel::update
