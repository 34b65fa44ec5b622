#include "http/curl_api.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace http::curl {
namespace {

struct Closer {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using Handle = std::unique_ptr<void, Closer>;

err::Error not_loaded(std::string why) {
  return err::Error(std::move(why)).context("the HTTPS library could not be loaded");
}

std::string last_dl_error(const char* otherwise) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(otherwise);
}

template <typename F>
bool find(void* handle, const char* name, F& slot, std::string& why) {
  ::dlerror();
  void* found = ::dlsym(handle, name);
  if (found == nullptr) {
    why = last_dl_error(name);
    return false;
  }
  slot = reinterpret_cast<F>(found);
  return true;
}

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}
std::optional<err::Result<Api>>& override_slot() {
  static std::optional<err::Result<Api>> slot;
  return slot;
}

}  // namespace

err::Result<Api> open(const std::string& file) {
  // Every symbol now, so that a broken install fails here and not inside a
  // request.
  Handle handle(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) return err::fail(not_loaded(last_dl_error(file.c_str())));
  Api a{};
  std::string why;
  void* h = handle.get();
  if (!find(h, "curl_global_init", a.global_init, why) ||
      !find(h, "curl_version_info", a.version_info, why) ||
      !find(h, "curl_easy_init", a.easy_init, why) ||
      !find(h, "curl_easy_cleanup", a.easy_cleanup, why) ||
      !find(h, "curl_easy_setopt", a.easy_setopt, why) ||
      !find(h, "curl_easy_getinfo", a.easy_getinfo, why) ||
      !find(h, "curl_easy_perform", a.easy_perform, why) ||
      !find(h, "curl_easy_strerror", a.easy_strerror, why) ||
      !find(h, "curl_slist_append", a.slist_append, why) ||
      !find(h, "curl_slist_free_all", a.slist_free_all, why) ||
      !find(h, "curl_url", a.url, why) ||
      !find(h, "curl_url_cleanup", a.url_cleanup, why) ||
      !find(h, "curl_url_set", a.url_set, why) ||
      !find(h, "curl_url_get", a.url_get, why) ||
      !find(h, "curl_free", a.free, why)) {
    return err::fail(not_loaded(std::move(why)));
  }

  // The set-up now runs on whichever thread asks first, with others
  // running: that is safe only in a library that says its global set-up is
  // thread-safe (7.84 on, where its build allows). The protocol lists the
  // requests set came in 7.85. Reading the version before the set-up is
  // safe here: no other code of the process calls the library.
  const curl_version_info_data* info = a.version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < 0x075500) {
    return err::fail(not_loaded(fmt::format("libcurl {} is older than 7.85",
                                            info != nullptr ? info->version : "of unknown version")));
  }
  if ((info->features & CURL_VERSION_THREADSAFE) == 0) {
    return err::fail(not_loaded(
        fmt::format("libcurl {} was built without a thread-safe global set-up", info->version)));
  }
  if (const CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return err::fail(not_loaded(fmt::format("its global set-up failed: {}", a.easy_strerror(code))));
  }
  (void)handle.release();
  return a;
}

err::Result<Api> api() {
  {
    std::lock_guard lock(override_mutex());
    if (auto& slot = override_slot()) return *slot;
  }
  static const err::Result<Api> program = open(kLibrary);
  return program;
}

namespace testing {

UseLibrary::UseLibrary(const std::string& file) {
  auto opened = open(file);
  std::lock_guard lock(override_mutex());
  override_slot() = std::move(opened);
}

UseLibrary::~UseLibrary() {
  std::lock_guard lock(override_mutex());
  override_slot().reset();
}

}  // namespace testing

}  // namespace http::curl
