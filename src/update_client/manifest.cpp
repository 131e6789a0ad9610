#include "update_client/manifest.hpp"

#include "url/url.hpp"

namespace ostrel::update_client {
namespace {

using nlohmann::json;

// A field that may be missing or null counts as absent; present, it must be a string.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return make_error("invalid type for `" + std::string(key) + "`: expected a string");
  }
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::string> absolute_url(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) return make_error("invalid value for `url`: " + parsed.error_text());
  return parsed->href();
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const json& value) {
  if (!value.is_object()) {
    return make_error("invalid type for platform `" + key + "`: expected an object");
  }
  auto url = optional_string(value, "url");
  if (!url) return url.error();
  if (!*url) return make_error("the `url` field was not set on the platform `" + key + "`");
  auto signature = optional_string(value, "signature");
  if (!signature) return signature.error();
  if (!*signature) {
    return make_error("the `signature` field was not set on the platform `" + key + "`");
  }
  auto address = absolute_url(**url);
  if (!address) return address.error();
  return PlatformEntry{std::move(*address), std::move(**signature)};
}

Result<Version> read_version(const json& object) {
  auto version = optional_string(object, "version");
  if (!version) return version.error();
  auto name = optional_string(object, "name");
  if (!name) return name.error();
  if (*version && *name) {
    return make_error("the `version` and `name` fields are both set on the updater response");
  }
  if (!*version && !*name) {
    return make_error("the `version` field was not set on the updater response");
  }
  const std::string& text = *version ? **version : **name;
  auto parsed = parse_version(strip_v_prefix(text));
  if (!parsed) return make_error("invalid value for `version`: " + parsed.error_text());
  return parsed;
}

}  // namespace

Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) return make_error("the updater response is not a JSON object");
  Manifest m;
  auto version = read_version(value);
  if (!version) return version.error();
  m.version = std::move(*version);

  auto notes = optional_string(value, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return pub_date.error();
  if (*pub_date) {
    auto parsed = parse_rfc3339(**pub_date);
    if (!parsed) return make_error("invalid value for `pub_date`: " + parsed.error_text());
    m.pub_date = std::move(*parsed);
  }

  const auto platforms = value.find("platforms");
  if (platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return make_error("invalid type for `platforms`: expected an object");
    }
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_platform_entry(key, entry);
      if (!read) return read.error();
      entries.emplace(key, std::move(*read));
    }
    m.platforms = std::move(entries);
    return m;  // top-level `url` and `signature` do not count in this form
  }

  auto url = optional_string(value, "url");
  if (!url) return url.error();
  if (!*url) return make_error("the `url` field was not set on the updater response");
  auto signature = optional_string(value, "signature");
  if (!signature) return signature.error();
  if (!*signature) return make_error("the `signature` field was not set on the updater response");
  auto address = absolute_url(**url);
  if (!address) return address.error();
  m.flat = PlatformEntry{std::move(*address), std::move(**signature)};
  return m;
}

}  // namespace ostrel::update_client
