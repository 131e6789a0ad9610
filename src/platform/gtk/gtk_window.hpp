// An application window on GTK: a GtkWindow holding one WebKitWebView.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/commands.hpp"
#include "framework/live_window.hpp"

namespace ostrel::gtk {

class GtkShellApp;
class PendingReply;

class GtkAppWindow final : public fw::LiveWindow<GtkAppWindow> {
 public:
  // Main thread only. Builds the window and its web view and starts loading the entry's URL. The
  // view runs its pages in another window's web process where there is one (window_process.hpp);
  // while a page's request for a new window is being answered, the view is made just after.
  static Result<std::shared_ptr<GtkAppWindow>> create(GtkShellApp& app, fw::WindowSpec spec,
                                                      WebKitWebContext* context);
  ~GtkAppWindow() override;

  [[nodiscard]] const std::string& label() const override { return label_; }
  Result<bool> is_focused() override;
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status eval(const std::string& script) override;
  Status navigate(const std::string& url) override;
  Status reload(bool bypass_cache) override;
  Result<bool> is_devtools_open() override;
  Status open_devtools() override;
  Status close_devtools() override;

  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  // Main thread. The web view while the engine runs its page in a web process (from its first
  // committed load until that process ends), else none: a new view can share only a process that
  // exists.
  [[nodiscard]] WebKitWebView* web_process_view() const {
    return has_web_process_ ? view_ : nullptr;
  }
  // Main thread. Whether the window's page is asking for a new window just now (the engine's
  // `create` signal or a new-window policy decision).
  [[nodiscard]] bool answering_new_window() const { return answering_new_window_; }
  // The address the web view shows (what the engine tests read back).
  Result<std::string> url();

 private:
  GtkAppWindow(GtkShellApp& app, fw::WindowSpec spec);

  // Connects `Handler` to `signal` of `instance`, handing it this window only while the window
  // object lives: GTK and WebKit may emit on the widgets, the web view and its content manager
  // after the object has gone (during their teardown, or while something else holds them).
  template <auto Handler>
  void connect(gpointer instance, const char* signal);
  // Main thread. Makes the web view, puts it in the window and starts loading the entry's URL.
  void make_view(WebKitWebContext* context);
  void connect_window_signals();
  void connect_view_signals();
  // Main thread. The window's new-window policy on a page's request to open `target`.
  fw::NewWindowDecision decide_new_window(const std::string& target);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  // F5, Ctrl+R: reload; with Shift: bypassing the cache. Taken before the web view sees them, so
  // that they work on every page, the engine's error page too.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_page_command(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self);
  // Main thread: gives the page the answer to its call `id`, if the call still waits for one.
  void answer_page_command(std::uint64_t id, const fw::CommandResult& result);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_tls_error(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags errors, gpointer self);

  GtkShellApp& app_;
  std::string label_;
  fw::WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The page's calls that wait for their command's answer, by number. Main thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<PendingReply>> pending_replies_;
  std::uint64_t next_reply_id_ = 0;
  // A new-window request already approved on its way through decide-policy, to be answered with a
  // pop-up when the `create` signal for it follows.
  std::string approved_popup_uri_;
  // The last address loaded again after trusting the test certificate: retried once, not looped.
  std::string tls_retried_uri_;
  // Where the window's document stands, so that only pages count as loads (main thread): after a
  // failure the engine still ends the failed load, then loads its error page for the address
  // that failed; neither is a page.
  enum class LoadPhase { page, failed, error_page_next, error_page };
  LoadPhase load_phase_ = LoadPhase::page;
  bool error_page_follows_ = false;  // the failure in `failed` gets the engine's error page
  std::string failed_uri_;
  bool has_web_process_ = false;       // see web_process_view(); main thread only
  bool answering_new_window_ = false;  // see answering_new_window(); main thread only
};

}  // namespace ostrel::gtk
