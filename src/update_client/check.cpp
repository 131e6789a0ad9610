// The check: ask each endpoint in turn for the manifest, then apply the version rule.
#include "update_client/choose.hpp"
#include "update_client/endpoint.hpp"
#include "update_client/http.hpp"
#include "update_client/json_reader.hpp"
#include "update_client/manifest.hpp"
#include "update_client/update_client.hpp"

namespace ostrel::update_client {
namespace {

// Manifests are small; a larger answer is not one, and is not kept in memory.
constexpr std::uint64_t kManifestLimit = std::uint64_t{16} << 20;

struct Fetched {
  nlohmann::json value;
  Manifest manifest;
};

// The endpoint loop. No value: an endpoint answered 204, there is no update.
Result<std::optional<Fetched>> fetch_manifest(const UpdateClient& client, const Version& current,
                                              const RequestSettings& request) {
  const EndpointValues values{current.to_string(), client.code.target,
                              client.installation.bundle_type};
  RequestSettings manifest_request = request;
  manifest_request.max_body_bytes = std::min(request.max_body_bytes, kManifestLimit);

  std::optional<std::string> last_error;
  for (const std::string& endpoint : client.config.endpoints) {
    auto address = endpoint_address(endpoint, values);
    if (!address) return address.error();

    auto response = http_get(*address, manifest_request, "application/json");
    if (!response) {
      last_error = response.error_text();
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<Fetched>{};

    auto parsed = read_json(response->body);
    if (!parsed) return parsed.error();
    nlohmann::json value = std::move(*parsed);
    auto manifest = read_manifest(value);
    if (!manifest) {
      last_error = manifest.error_text();
      continue;
    }
    return std::optional<Fetched>{Fetched{std::move(value), std::move(*manifest)}};
  }
  if (last_error) return make_error(*last_error);
  return make_error("Could not fetch a valid release JSON from the remote");
}

}  // namespace

Result<std::optional<UpdateRecord>> check_for_update(const UpdateClient& client) {
  const UpdaterConfig& config = client.config;
  const Installation& inst = client.installation;
  auto current = parse_version(strip_v_prefix(inst.current_version));
  if (!current) return current.error();

  RequestSettings request = client.code.request;
  request.accept_invalid_certs = config.dangerous_accept_invalid_certs;
  request.accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames;

  auto fetched = fetch_manifest(client, *current, request);
  if (!fetched) return fetched.error();
  if (!*fetched) return std::optional<UpdateRecord>{};
  const Manifest& manifest = (*fetched)->manifest;

  if (!is_update(*current, manifest.version, config.allow_downgrades)) {
    return std::optional<UpdateRecord>{};
  }
  auto choice = choose_platform(manifest, client.code.target, inst.bundle_type);
  if (!choice) return choice.error();

  UpdateRecord record;
  record.version = manifest.version.to_string();
  record.current_version = current->to_string();
  record.notes = manifest.notes;
  record.pub_date = manifest.pub_date;
  record.platform_key = std::move(choice->key);
  record.url = std::move(choice->entry.url);
  record.signature = std::move(choice->entry.signature);
  record.manifest = std::move((*fetched)->value);
  record.request = std::move(request);
  record.installer.install_mode = config.install_mode.value_or(InstallMode::passive);
  record.installer.installer_args = config.installer_args;
  record.installer.require_signed_version = config.require_signed_version;
  record.installer.pubkey = config.pubkey;
  record.installer.app_name = inst.app_name;
  record.installer.process_args = inst.process_args;
  record.relaunch_after_install = true;
  return std::optional<UpdateRecord>{std::move(record)};
}

}  // namespace ostrel::update_client
