#include "platform/gtk/test_certificate.hpp"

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

}  // namespace ostrel::gtk
