#include "platform/gtk/page_commands.hpp"

#include "framework/page_command_call.hpp"

namespace ostrel::embedded {
extern const std::string_view page_main_world_transport_js;
extern const std::string_view page_bridge_world_js;
}  // namespace ostrel::embedded

namespace ostrel::gtk {

void add_page_command_call(WebKitUserContentManager* content) {
  const std::string call = fw::render_page_command_call(fw::render_page_script(
      embedded::page_main_world_transport_js, {{"@REQUEST_EVENT@", kRequestEvent}}));
  const std::string bridge = fw::render_page_script(embedded::page_bridge_world_js,
                                                    {{"@HANDLER@", kCommandHandler},
                                                     {"@REQUEST_EVENT@", kRequestEvent},
                                                     {fw::kReplyKindToken, fw::kPageReplyKind}});

  WebKitUserScript* main_world =
      webkit_user_script_new(call.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, main_world);
  webkit_user_script_unref(main_world);

  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCommandWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, isolated);
  webkit_user_script_unref(isolated);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandHandler,
                                                                         kCommandWorld);
}

// Both references are taken here because the answer may come after the signal emission that
// delivered them has ended.
PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(const fw::CommandResult& result) {
  if (!result) {
    webkit_script_message_reply_return_error_message(reply_, result.error_text().c_str());
    return;
  }
  // The page receives a JavaScript string, not an object, and has to parse it.
  JSCValue* value = jsc_value_new_string(context_, result.value().dump().c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace ostrel::gtk
