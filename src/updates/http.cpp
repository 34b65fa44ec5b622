/*
 * Fetches one reply body over HTTPS through libcurl. get sets up a fresh easy handle per request
 * and hands a Transfer to the write callback on_data, which checks the status, enforces the byte
 * cap, grows the body and reports progress for each chunk. The callback records why it stopped in
 * the Transfer's flags, so that after curl_easy_perform returns, get can turn status, size, memory
 * and transport failures into distinct error messages.
 */
#include "updates/http.h"

#include <curl/curl.h>

#include <memory>
#include <new>
#include <mutex>

#include <fmt/format.h>

namespace updates::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared between get and on_data for one transfer; it lives on get's stack and must outlive
// curl_easy_perform.
struct Transfer {
  CURL* curl;
  const Request* request;
  std::string body;
  long status = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The status is read on every chunk, so an error reply is cut off at its first chunk instead of
  // being read in full.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  // An error reply's body is not wanted; stop reading it.
  if (!is_success(t->status)) return 0;
  // Example: with max_bytes 1000, 900 bytes kept and a 200-byte chunk, 1100 > 1000 sets too_large.
  // Returning anything other than n makes curl abort the transfer.
  if (t->body.size() + n > t->request->max_bytes) {
    t->too_large = true;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // The body grows with what arrives, never with what the server announced:
  // a length is only a claim. No exception may cross curl's C frames.
  try {
    t->body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  if (t->request->on_chunk) {
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    t->request->on_chunk(t->body.size(), total);
  }
  return n;
}

}  // namespace

err::Result<std::string> get(const Request& request) {
  // curl_global_init runs only once per process, even when several threads call get.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err::fail("couldn't start an HTTP request");
  CURL* c = curl.get();
  Transfer t{c, &request, {}, 0, false, false};
  // Zero-filled, so a leading NUL after the transfer means curl wrote no message.
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr) return err::fail("couldn't build the request headers");
    (void)headers.release();
    headers.reset(grown);
  }

  // The settings the request's safety rests on fail it when refused.
  if (curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK ||
      (!request.ca_file.empty() &&
       curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()) != CURLE_OK)) {
    return err::fail("couldn't set up a verified https request");
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillmere-updater/" QUILLMERE_VERSION);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // An announced length over the cap fails before any of the body comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  // Example: a stall of 30 s gives a connect limit of 30000 ms; with the two low-speed settings,
  // any 30 s below 1 byte per second aborts the transfer.
  const long stall_ms = static_cast<long>(request.stall.count()) * 1000;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, stall_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall.count()));
  if (request.timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()) * 1000);
  }

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  // Status 0 means no reply arrived, so the transport error below describes the failure; otherwise
  // a non-2xx status is reported ahead of the curl error its truncated body caused.
  if (t.status != 0 && !is_success(t.status)) {
    return err::fail(fmt::format("the server answered HTTP status {}", t.status));
  }
  // Checked before the generic error, because an aborted write also yields a curl error code.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return err::fail(fmt::format("the reply is larger than {} bytes", request.max_bytes));
  }
  if (t.out_of_memory) return err::fail("not enough memory for the reply");
  if (code != CURLE_OK) {
    // The buffer's detailed message is preferred to curl's generic text for the code.
    return err::fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  // Reached with status 0 and no curl error, when no 2xx reply was received.
  if (!is_success(t.status)) {
    return err::fail(fmt::format("the server answered HTTP status {}", t.status));
  }
  return std::move(t.body);
}

}  // namespace updates::http
