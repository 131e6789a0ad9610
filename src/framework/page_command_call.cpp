#include "framework/page_command_call.hpp"

namespace ostrel::embedded {
extern const std::string_view page_command_call_js;
}  // namespace ostrel::embedded

namespace ostrel::fw {

std::string render_page_script(std::string_view script, std::initializer_list<ScriptToken> tokens) {
  std::string text(script);
  for (const auto& [token, value] : tokens) {
    if (token.empty()) continue;  // it would be found everywhere, for ever
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
      at += value.size();  // a value is never searched again for the token it replaced
    }
  }
  return text;
}

std::string render_page_command_call(std::string_view transport) {
  // The transport first, so that a reply kind token it carries is filled in as well.
  return render_page_script(embedded::page_command_call_js,
                            {{"/*@TRANSPORT@*/", transport}, {kReplyKindToken, kPageReplyKind}});
}

}  // namespace ostrel::fw
