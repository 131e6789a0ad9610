// The local stand-in's per-run test certificate, which only the local build may trust.
#pragma once

#include <gio/gio.h>

#include <string>

namespace ostrel::gtk {

// Where the stand-in writes its certificate: <user runtime dir>/ostrel-stand-in/cert.pem.
std::string test_certificate_path();
// The certificate, or null when the stand-in has not written one.
GTlsCertificate* load_test_certificate();

}  // namespace ostrel::gtk
