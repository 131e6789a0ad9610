#include "platform/gtk/test_certificate.hpp"

#include <memory>
#include <string>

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

GtkShellApp::CertificateTrust GtkShellApp::trust_test_certificate_for(const std::string& url) {
  if (!context_.test_certificate_host) return CertificateTrust::not_needed;
  const auto host = context_.test_certificate_host(url);
  if (!host) return CertificateTrust::not_needed;
  GTlsCertificate* cert = load_test_certificate();
  if (!cert) return CertificateTrust::not_needed;
  // The stand-in makes a new certificate each run: trust again only when it changed, since the
  // network process may take a trust while requests are under way.
  gchar* pem = nullptr;
  g_object_get(cert, "certificate-pem", &pem, nullptr);
  const std::string text = pem ? pem : "";
  g_free(pem);
  auto& trusted = trusted_hosts_[*host];
  const bool known = trusted == text;
  if (!known) {
    // Keyed by host alone, so every port of the host is covered.
    webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host->c_str());
    trusted = text;
  }
  g_object_unref(cert);
  if (known) return CertificateTrust::in_place;
  return CertificateTrust::just_given;
}

void GtkShellApp::after_trust_is_taken(std::function<void()> then) {
  // The trust and this request travel on the one ordered channel to the network process, so
  // its answer comes after the trust has been taken.
  auto* pending = new std::function<void()>(std::move(then));
  webkit_website_data_manager_fetch(
      webkit_web_context_get_website_data_manager(web_context_), WEBKIT_WEBSITE_DATA_COOKIES,
      nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GList* found = webkit_website_data_manager_fetch_finish(
            WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
        g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        (*then)();
      },
      pending);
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
      w->app_.trust_test_certificate_for(failing_uri) ==
          GtkShellApp::CertificateTrust::not_needed) {
    return FALSE;
  }
  w->tls_retried_uri_ = failing_uri;
  g_object_ref(view);
  w->app_.after_trust_is_taken([view, uri = std::string(failing_uri)] {
    webkit_web_view_load_uri(view, uri.c_str());
    g_object_unref(view);
  });
  return TRUE;
}

}  // namespace ostrel::gtk
