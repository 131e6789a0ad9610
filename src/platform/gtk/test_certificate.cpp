#include "platform/gtk/test_certificate.hpp"

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace ostrel::gtk {

std::string test_certificate_path() {
  gchar* path = g_build_filename(g_get_user_runtime_dir(), "ostrel-stand-in", "cert.pem", nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

GTlsCertificate* load_test_certificate() {
  return g_tls_certificate_new_from_file(test_certificate_path().c_str(), nullptr);
}

bool GtkShellApp::trust_test_certificate_for(const std::string& url) {
  if (!context_.test_certificate_host) return false;
  const auto host = context_.test_certificate_host(url);
  if (!host) return false;
  GTlsCertificate* cert = load_test_certificate();
  if (!cert) return false;
  // Keyed by host alone, so every port of the host is covered.
  webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host->c_str());
  g_object_unref(cert);
  return true;
}

gboolean GtkAppWindow::on_tls_error(WebKitWebView* view, gchar* failing_uri,
                                    GTlsCertificate* certificate, GTlsCertificateFlags,
                                    gpointer self) {
  // A host of the local build reached before any navigation named it (a redirect, say): trust
  // it when it presents the local test certificate, and load the page again.
  auto* w = static_cast<GtkAppWindow*>(self);
  GTlsCertificate* test = load_test_certificate();
  const bool same = test && g_tls_certificate_is_same(test, certificate);
  if (test) g_object_unref(test);
  if (!same || w->tls_retried_uri_ == failing_uri ||
      !w->app_.trust_test_certificate_for(failing_uri)) {
    return FALSE;
  }
  w->tls_retried_uri_ = failing_uri;
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

}  // namespace ostrel::gtk
