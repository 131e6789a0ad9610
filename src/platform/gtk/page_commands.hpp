// The page command call on WebKitGTK. The reply handler is registered only in an isolated script
// world, where a small bridge (top document only) receives the page's calls through document
// events and attaches the document's own address; its answers come back as document events named
// for the reply kind (fw::kPageReplyKind). Page scripts and frames never see the handler; a frame
// of the top document's own origin can use the top document's call, as it can use anything else
// of that document.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/commands.hpp"

namespace ostrel::gtk {

inline constexpr const char* kCommandWorld = "ostrel-commands";
inline constexpr const char* kCommandHandler = "ostrelCommand";
// The document event that carries a page's call to the bridge.
inline constexpr const char* kRequestEvent = "ostrel-ipc-request";

// Adds the main-world call, the isolated bridge and the reply handler to `content`. Connect to
// "script-message-with-reply-received::<kCommandHandler>" before calling this.
void add_page_command_call(WebKitUserContentManager* content);

// Holds a pending reply until the command's answer arrives. Main thread only: the engine's
// objects must be referenced, answered and released there, never on a command worker.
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
