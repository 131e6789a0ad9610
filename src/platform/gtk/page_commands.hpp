// The page command call on WebKitGTK. The reply handler is registered only in an isolated script
// world, where a small bridge (top document only) receives the page's calls through document
// events and attaches the document's own address; page scripts and frames never see the handler.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/commands.hpp"

namespace ostrel::gtk {

inline constexpr const char* kCommandWorld = "ostrel-commands";
inline constexpr const char* kCommandHandler = "ostrelCommand";

// Adds the main-world call, the isolated bridge and the reply handler to `content`. Connect to
// "script-message-with-reply-received::<kCommandHandler>" before calling this.
void add_page_command_call(WebKitUserContentManager* content);

// One call as the bridge posts it.
struct BridgeMessage {
  std::string command;
  nlohmann::json args;
  std::string document_url;
};
Result<BridgeMessage> decode_bridge_message(std::string_view text);

// Holds a pending reply until the command's answer arrives; answers on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void answer(const fw::CommandResult& result);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace ostrel::gtk
