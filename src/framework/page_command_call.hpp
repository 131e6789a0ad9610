// The page-side command call, written once for every backend (src/framework/page/command_call.js):
// window.__OSTREL_IPC__.invoke, its numbering of the calls and the settling of each with its own
// answer. A backend gives only its transport, a script declaring
//   function openTransport(replyKind, settle) -> {message(id, name, args), post(text)} or null
// that carries a call's text to the shell and hands every answer to settle().
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrel::fw {

// The "kind" of the shell's answer to a page's command call: the page settles only answers that
// carry it, and the backends that build answers of their own write it.
inline constexpr std::string_view kPageReplyKind = "ostrel-ipc-reply";
// Where a page script names that kind; render_page_script() fills it in.
inline constexpr std::string_view kReplyKindToken = "@REPLY_KIND@";

struct ScriptToken {
  std::string_view token;
  std::string_view value;
};

// `script` with every occurrence of each token replaced by its value, in the order given.
std::string render_page_script(std::string_view script, std::initializer_list<ScriptToken> tokens);

// The page-side command call with `transport` rendered in, and the reply kind filled in. Inject it
// at document start, before any page script runs.
std::string render_page_command_call(std::string_view transport);

}  // namespace ostrel::fw
