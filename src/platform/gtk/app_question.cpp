// The two-button question, as a GTK message dialog.
#include "common/log.hpp"
#include "os/os.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace ostrel::gtk {

// The message-dialog facility. The question is shown on the main thread and the caller goes on at
// once; the answer is delivered on a thread of the facility's own, so that what the answer starts
// (an installation that ends the process, say) never runs inside a GTK signal handler.
void GtkShellApp::ask(const fw::Question& question, fw::DialogAnswerHandler on_answer) {
  loop_->post(
      [this, question, on_answer = std::move(on_answer)] { show_question(question, on_answer); });
}

void GtkShellApp::show_question(const fw::Question& question,
                                const fw::DialogAnswerHandler& on_answer) {
  // A question modal to a hidden window would be hidden with it (or float, unexplained, over
  // nothing): with every window hidden it stands on its own, centred on the screen.
  GtkWindow* owner = nullptr;
  if (question.owner_label) {
    if (auto w = std::dynamic_pointer_cast<GtkAppWindow>(find_window(*question.owner_label))) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->gtk_window()))) owner = w->gtk_window();
    }
  }
  const GtkMessageType type = question.kind == fw::Question::Kind::error     ? GTK_MESSAGE_ERROR
                              : question.kind == fw::Question::Kind::warning ? GTK_MESSAGE_WARNING
                                                                             : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(owner, owner ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                             type, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  constexpr int kAccept = 1;
  constexpr int kDecline = 2;
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.decline_label.c_str(), kDecline);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept_label.c_str(), kAccept);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // A plain top-level dialog, never kept above: the user may put other programs over it while it
  // waits for an answer. Without an owner it has a taskbar entry of its own (message dialogs skip
  // the taskbar), or it could not be found again under them.
  if (!owner) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);

  struct Pending {
    fw::Question question;
    fw::DialogAnswerHandler on_answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        fw::DialogAnswer answer;  // no button: Escape or the close button
        if (response == kAccept || response == kDecline) {
          answer.button =
              response == kAccept ? p->question.accept_label : p->question.decline_label;
        }
        // Destroying the dialog frees `p`: take what is needed first.
        auto on_answer = p->on_answer;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (!on_answer) return;
        if (auto started =
                os::start_thread("dialog-answer", [on_answer, answer] { on_answer(answer); });
            !started) {
          // No thread to be had: the answer still counts, delivered here.
          log::error("could not start the answer thread: " + started.error_text());
          on_answer(answer);
        }
      }),
      new Pending{question, on_answer},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show_all(dialog);
  // It comes forward once and asks for attention. The hint reaches the window system only once
  // the window exists: set before, it is kept by the toolkit but never sent.
  gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ostrel::gtk
