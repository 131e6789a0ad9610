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
  const bool popup = w->decide_new_window(target) == fw::NewWindowDecision::allow_popup;
  if (popup) {
    w->approved_popup_uri_ = target;
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

namespace {

// The engine's report of a failed load of the window's document, by kind.
fw::LoadFailureKind failure_kind(const GError* error) {
  if (error == nullptr) return fw::LoadFailureKind::cancelled;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return fw::LoadFailureKind::cancelled;
  }
  // A navigation that became a download ends as "frame load interrupted by policy change", or
  // as a load a plug-in takes over.
  if (error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return fw::LoadFailureKind::policy;
  }
  if (error->domain == G_TLS_ERROR) return fw::LoadFailureKind::certificate;
  if (error->domain == G_RESOLVER_ERROR) return fw::LoadFailureKind::unreachable;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT)) {
    return fw::LoadFailureKind::unreachable;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:  // also G_IO_ERROR_BROKEN_PIPE: reset by the peer
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PARTIAL_INPUT:  // "connection terminated unexpectedly"
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_PROXY_FAILED:
        return fw::LoadFailureKind::unreachable;
      default:
        break;
    }
  }
  return fw::LoadFailureKind::other;
}

// The engine shows its error page for every failure but these (its own default handler).
bool engine_shows_error_page(const GError* error) {
  return error != nullptr &&
         !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_POLICY_ERROR,
                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
         !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

}  // namespace

// The engine's report of a failed load of the window's document; what becomes of it is the
// window's policy's to say.
gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  const fw::LoadFailure failure{.url = failing_uri ? failing_uri : "",
                                .kind = failure_kind(error),
                                .reason = error ? error->message : ""};
  const bool keep = w->spec_.on_load_failed &&
                    w->spec_.on_load_failed(failure) == fw::LoadFailureDecision::keep_page;
  // The engine still ends the failed load (its finish is no page's), then shows its error page
  // unless the page is kept.
  w->load_phase_ = LoadPhase::failed;
  w->error_page_follows_ = !keep && engine_shows_error_page(error);
  w->failed_uri_ = failure.url;
  return keep ? TRUE : FALSE;
}

}  // namespace ostrel::gtk
