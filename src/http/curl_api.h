// libcurl, opened at the first network exchange instead of by the dynamic
// loader at start-up: nothing before that needs it, and the library with
// its TLS, LDAP, SSH and RTMP stack costs start-up time and memory. This
// module is the only code that reaches libcurl, through the table below;
// its types and constants still come from the header.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "err/error.h"

namespace http::curl {

// The library's functions the program calls.
struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The file the program opens: the library's stable name, as its package
// installs it without the development files.
inline constexpr const char* kLibrary = "libcurl.so.4";

// Opens `file`, finds every function of the table in it and runs the
// library's global set-up. A library that opened stays open for the rest
// of the process: a request may still be running on another thread when
// the process ends.
err::Result<Api> open(const std::string& file);

// The program's libcurl: opened by the first caller, from whichever thread,
// once; every later call answers the same table or the same error.
err::Result<Api> api();

namespace testing {

// While one is alive, api() answers what opening `file` answered.
class UseLibrary {
 public:
  explicit UseLibrary(const std::string& file);
  ~UseLibrary();
  UseLibrary(const UseLibrary&) = delete;
  UseLibrary& operator=(const UseLibrary&) = delete;
};

}  // namespace testing

}  // namespace http::curl
