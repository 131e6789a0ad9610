// Navigations of a window's web view, answered by the window's navigation and new-window
// policies.
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "url/url.hpp"

namespace ostrel::gtk {
namespace {

// An http or https address: a navigation to one gets a response, and with it the engine's word
// on its frame.
bool is_web_url(const std::string& uri) {
  auto parsed = url::parse(uri);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// The window's answer to a navigation; a window without a navigation policy loads everything.
bool allows(const fw::WindowSpec& spec, const fw::Navigation& navigation) {
  return !spec.on_navigation || spec.on_navigation(navigation) == fw::NavigationDecision::allow;
}

}  // namespace

// Which frame a navigation is for, WebKitGTK 4.1 says only at its response
// (is_main_frame_main_resource). At the navigation action a frame's load and the page's own script
// navigation look alike: same type, no user gesture, no frame name, even for a named frame. So:
// - a navigation the user started, or one that never gets a response (mailto:, tel:, ...), is
//   answered at its action as the window's own, as it always was: an outside link the user clicks
//   never starts loading here;
// - any other http(s) navigation goes on to its response and is answered there, with its frame.
// Web navigations allowed at their action pass the policy once more at their response.
gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string target = uri ? uri : "";
    if (!is_web_url(target)) return FALSE;
    // Who started the navigation, a response does not say.
    const fw::Navigation navigation{
        .url = target,
        .main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response) != 0,
        .user_started = false};
    if (allows(w->spec_, navigation)) return FALSE;  // the engine's own handling: show or download
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // Frames' loads arrive here as well: a host of the local build is trusted before it loads.
  const bool trust_just_given =
      w->app_.trust_test_certificate_for(target) == GtkShellApp::CertificateTrust::just_given;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const bool user_started = webkit_navigation_action_is_user_gesture(action) != 0;
    const bool go =
        (!user_started && is_web_url(target))  // answered at its response
        || allows(w->spec_,
                  fw::Navigation{.url = target, .main_frame = true, .user_started = user_started});
    if (go && trust_just_given) {
      // Its request would race the trust to the network process and could be cancelled there.
      g_object_ref(decision);
      w->app_.after_trust_is_taken([decision] {
        webkit_policy_decision_use(decision);
        g_object_unref(decision);
      });
      return TRUE;
    }
    go ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool popup = w->spec_.on_new_window &&
                     w->spec_.on_new_window(target) == fw::NewWindowDecision::allow_popup;
  if (popup) {
    w->approved_popup_uri_ = target;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The engine's report of a failed load of the window's document; what becomes of it is the
// window's policy's to say.
gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (!w->spec_.on_load_failed) return FALSE;
  const bool cancelled =
      error == nullptr || error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const fw::LoadFailure failure{.url = failing_uri ? failing_uri : "", .cancelled = cancelled};
  return w->spec_.on_load_failed(failure) == fw::LoadFailureDecision::keep_page ? TRUE : FALSE;
}

}  // namespace ostrel::gtk
