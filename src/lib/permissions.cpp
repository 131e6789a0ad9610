#include "lib/permissions.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace ostrel {

fw::AccessTable resolved_access_table(const BuildConfig& config) {
  fw::AccessTable table;
  auto main_entry = std::find_if(config.windows.begin(), config.windows.end(),
                                 [](const fw::WindowEntry& e) { return e.label == "main"; });
  if (main_entry == config.windows.end()) return table;
  auto parsed = url::parse(main_entry->url);
  if (!parsed || !parsed->host) return table;
  std::string host = *parsed->host;
  if (parsed->port) host += ":" + std::to_string(*parsed->port);
  const std::string pattern = "https://" + host + "/*";
  for (const char* command : {"notification|is_permission_granted", "show_notification"}) {
    table.rules.push_back({command, {"main", "main-*"}, pattern});
  }
  return table;
}

}  // namespace ostrel
