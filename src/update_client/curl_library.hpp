// libcurl's functions, taken from the library the first time a request is made. Linked with the
// program, libcurl and what it pulls in (its TLS, LDAP, SSH and RTMP libraries) were loaded and
// searched at every start, before the first window: about 15 ms, for a library whose first use
// comes later, on the updater's thread.
#pragma once

#include <curl/curl.h>

#include "common/result.hpp"

namespace ostrel::update_client {

struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads and initialises libcurl once (later calls return the same table, or the same error).
// Any thread.
Result<const CurlLibrary*> curl_library();

}  // namespace ostrel::update_client
