// A page's command calls: received from the isolated bridge, submitted to the command router, and
// answered on the main thread.
#include "framework/page_message.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/page_commands.hpp"

namespace ostrel::gtk {

gboolean GtkAppWindow::on_page_command(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  JSCContext* context = jsc_value_get_context(message);
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  auto decoded = fw::decode_page_message(text ? text : "");
  g_free(text);
  if (!decoded) {
    PendingReply(reply, context).answer(decoded.error());
    return TRUE;
  }
  // The page address the access table sees is the web view's own, never one the page gives.
  const char* uri = webkit_web_view_get_uri(w->view_);
  fw::PageCall call{std::move(decoded->command), std::move(decoded->args), w->label_,
                    uri ? uri : "", std::move(decoded->document_url)};
  // Only the reply's number travels to the command worker and back: the engine's objects stay
  // here, on the main thread, where the answer is given and they are released.
  const std::uint64_t id = w->next_reply_id_++;
  auto admitted = w->app_.commands().submit(
      w->app_, std::move(call),
      [loop = w->app_.loop(), window = w->weak_from_this(), id](fw::CommandResult result,
                                                                fw::CallSlot slot) {
        // The window's place goes with this task, once the answer is given (or the window gone).
        loop->post([window, id, result = std::move(result), slot = std::move(slot)] {
          if (auto live = window.lock()) live->answer_page_command(id, result);
        });
      });
  if (!admitted) {
    PendingReply(reply, context).answer(admitted.error());
    return TRUE;
  }
  w->pending_replies_.emplace(id, std::make_unique<PendingReply>(reply, context));
  return TRUE;
}

void GtkAppWindow::answer_page_command(std::uint64_t id, const fw::CommandResult& result) {
  auto found = pending_replies_.find(id);
  if (found == pending_replies_.end()) return;  // the window's page went with its web view
  const std::unique_ptr<PendingReply> pending = std::move(found->second);
  pending_replies_.erase(found);
  pending->answer(result);
}

}  // namespace ostrel::gtk
