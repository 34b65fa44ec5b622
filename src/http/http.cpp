/*
 * An HTTPS client built on the libcurl function table that curl::api loads at run time. perform
 * does all the work. It loads the table, checks the body size and the URL scheme, builds a header
 * list, sets the options, and runs one blocking transfer. Three callbacks share a single Transfer
 * on perform's stack: they record when the head ended, the status, the headers and the body, and
 * set `stopped` whenever they end the transfer. When the transfer returns, perform turns the
 * stopped reason, the status and curl's code into a Reply or a Stage-tagged Failure. post keeps
 * error bodies, while get drops them and turns any non-2xx status into an error.
 */
#include "http/http.h"

#include <strings.h>

#include <memory>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "http/curl_api.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// The deleters carry the cleanup pointer from the loaded table because no libcurl symbol is
// linked, so each unique_ptr must be built with its matching table entry.
struct CurlDeleter {
  decltype(curl::Api::easy_cleanup) cleanup;
  void operator()(CURL* c) const { cleanup(c); }
};
struct SlistDeleter {
  decltype(curl::Api::slist_free_all) free_all;
  void operator()(curl_slist* l) const { free_all(l); }
};
struct UrlDeleter {
  decltype(curl::Api::url_cleanup) cleanup;
  void operator()(CURLU* u) const { cleanup(u); }
};
struct CurlText {
  decltype(curl::Api::free) free;
  void operator()(char* p) const { free(p); }
};

// Only 2xx counts as success: 204 passes, 304 fails, and 0 (no reply yet) fails.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Lives on perform's stack and is handed to every callback as its user pointer, so it must outlive
// easy_perform. head_done decides whether on_progress enforces headers_limit or body_limit.
struct Transfer {
  const curl::Api* api;
  CURL* curl;
  const Request* request;
  bool keep_error_bodies;
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> head_done{};
  Reply reply{};
  // Set when a callback of ours ended the transfer, with why.
  std::optional<Failure> stopped{};
};

Failure failure(Stage stage, std::string message) { return Failure{stage, err::Error(std::move(message))}; }

// curl calls this for each head line, including the status line and the blank line that ends the
// head. Answering anything other than n aborts the transfer, so 0 is returned only after setting
// `stopped`.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.starts_with("HTTP/")) {
      // A new head (after an interim 1xx): what came before is not the reply's.
      t->reply.headers.clear();
    } else if (line.empty()) {
      long status = 0;
      t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      // The end of an interim 1xx head does not count, apart from 101, which has no later head,
      // and a status of 0. For example, with 100 then 200, only the blank line after 200 sets
      // head_done.
      if (status >= 200 || status == 101 || status == 0) t->head_done = Clock::now();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  } catch (const std::bad_alloc&) {
    t->stopped = failure(Stage::Body, "not enough memory for the reply");
    return 0;
  }
  return n;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // If on_header never marked the head as done, the first body byte does, so body_limit applies
  // from then on.
  if (!t->head_done) t->head_done = Clock::now();
  t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->reply.status);
  // An error reply's body is not wanted by a GET; stop reading it.
  if (!t->keep_error_bodies && !is_success(t->reply.status)) return 0;
  const std::uint64_t cap = t->request->max_reply_bytes;
  // With a cap of 1000 bytes, 900 already kept and 200 arriving, 1100 > 1000 stops the transfer
  // and none of the chunk is kept.
  if (t->reply.body.size() + n > cap) {
    t->stopped = failure(Stage::ReplyTooLarge, fmt::format("the reply is larger than {} bytes", cap));
    return 0;
  }
  // A length of -1 means none was announced, and on_chunk then gets nullopt as its total.
  curl_off_t length = -1;
  t->api->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // The body grows with what arrives, never with what the server announced:
  // a length is only a claim. No exception may cross curl's C frames.
  try {
    t->reply.body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->stopped = failure(Stage::Body, "not enough memory for the reply");
    return 0;
  }
  if (t->request->on_chunk) {
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    // Called after the append: with an announced 5000 bytes and two 1000-byte chunks, the second
    // call is (2000, 5000).
    t->request->on_chunk(t->reply.body.size(), total);
  }
  return n;
}

// Called by curl about once a second even while nothing arrives, so the
// head and body limits hold against a peer that goes quiet.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Answering 1 aborts the transfer, and `stopped` makes perform report this reason instead of
  // curl's abort code. The head wait is measured from when the Transfer was built, so it includes
  // set-up time.
  auto* t = static_cast<Transfer*>(user);
  const Request& r = *t->request;
  const auto now = Clock::now();
  if (!t->head_done && r.headers_limit && now - t->start > *r.headers_limit) {
    t->stopped = failure(Stage::TimedOutBeforeHeaders,
                         fmt::format("no reply head within {} ms", r.headers_limit->count()));
    return 1;
  }
  if (t->head_done && r.body_limit && now - *t->head_done > *r.body_limit) {
    t->stopped = failure(Stage::Body, fmt::format("the reply body took longer than {} ms",
                                                  r.body_limit->count()));
    return 1;
  }
  return 0;
}

// The scheme curl may use for this address, or why it is refused.
err::Result<const char*> allowed_scheme(const Request& request) {
  // Uses parse_url, the same parser curl uses, so the scheme and host checked here are the ones
  // curl will see. The literals it answers have static storage, so curl can keep the pointer.
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(std::move(url.error()));
  // Views of the parsed parts themselves: a conditional between a string and
  // a literal would make a temporary string and leave the view dangling.
  const std::string_view s = url->scheme ? std::string_view(*url->scheme) : std::string_view();
  const std::string_view h = url->host ? std::string_view(*url->host) : std::string_view();
  if (s == "https") return "https";
  if (s == "http" && request.allow_plain_loopback && (h == "127.0.0.1" || h == "[::1]")) {
    return "http";
  }
  return err::fail("the address is not an https address");
}

// Rounds up to whole seconds, with a floor of 1: 1500 ms gives 2, 1000 ms gives 1, and 0 ms gives
// 1.
long whole_seconds(std::chrono::milliseconds d) {
  return static_cast<long>(std::max<std::int64_t>(1, (d.count() + 999) / 1000));
}

// Every check that needs no network runs before a handle exists. keep_error_bodies is true for
// post and false for get.
std::expected<Reply, Failure> perform(const Request& request, const std::string* body,
                                      const std::string& content_type, bool keep_error_bodies) {
  auto loaded = curl::api();
  if (!loaded) return std::unexpected(Failure{Stage::Setup, std::move(loaded.error())});
  const curl::Api& api = *loaded;
  if (body != nullptr && body->size() > request.max_request_bytes) {
    return std::unexpected(failure(Stage::RequestTooLarge,
        fmt::format("the request is larger than {} bytes", request.max_request_bytes)));
  }
  auto scheme = allowed_scheme(request);
  if (!scheme) return std::unexpected(Failure{Stage::Setup, std::move(scheme.error())});

  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{api.easy_cleanup});
  if (!curl) return std::unexpected(failure(Stage::Setup, "couldn't start an HTTP request"));
  CURL* c = curl.get();
  // The Transfer's start time is taken here, and the callbacks will point at t until easy_perform
  // returns.
  Transfer t{&api, c, &request, keep_error_bodies};
  char error_text[CURL_ERROR_SIZE] = {};

  // Works on a copy so the caller's request is untouched. A Content-Type is added only when a body
  // is sent and the caller has not named one, compared without regard to case.
  Headers lines = request.headers;
  bool names_type = false;
  for (const auto& [name, value] : lines) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) names_type = true;
  }
  if (body != nullptr && !names_type && !content_type.empty()) {
    lines.emplace_back("Content-Type", content_type);
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{api.slist_free_all});
  // slist_append answers the list's head, which after the first line is the pointer already held,
  // so calling reset alone would free the kept list. On failure the old list stays owned and is
  // freed on return.
  auto add_line = [&](const std::string& line) {
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : lines) {
    if (!add_line(fmt::format("{}: {}", name, value))) {
      return std::unexpected(failure(Stage::Setup, "couldn't build the request headers"));
    }
  }
  // No "Expect: 100-continue" round trip before a body.
  if (body != nullptr && !add_line("Expect:")) {
    return std::unexpected(failure(Stage::Setup, "couldn't build the request headers"));
  }

  // The settings the request's safety rests on fail it when refused.
  if (api.easy_setopt(c, CURLOPT_URL, request.url.c_str()) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, *scheme) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, *scheme) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK ||
      api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
      (!request.ca_file.empty() &&
       api.easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()) != CURLE_OK)) {
    return std::unexpected(failure(Stage::Setup, "couldn't set up a verified https request"));
  }
  // From here on, the results of the options are not checked.
  if (!request.user_agent.empty()) {
    api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress must be turned on, or on_progress is never called and the head and body limits never
  // fire.
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // An announced length over the cap fails before any of the body comes.
  if (request.max_reply_bytes > 0) {
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
  }
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  if (request.stall) {
    // Below 1 byte per second for the stall time aborts the transfer: a 2500 ms stall gives 3
    // seconds.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(*request.stall));
  }
  if (request.timeout) {
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  if (body != nullptr) {
    api.easy_setopt(c, CURLOPT_POST, 1L);
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // curl does not copy POSTFIELDS, so the caller's body must stay alive through easy_perform,
    // which it does because it is borrowed for the whole call.
    api.easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  }

  // Blocks this thread until the exchange ends.
  const CURLcode code = api.easy_perform(c);
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.reply.status);
  // The order of checks matters. A callback's own reason comes first. Next, a GET's non-2xx status
  // answers its headers with no body, before curl's write error from on_data can count as a
  // failure.
  if (t.stopped) return std::unexpected(std::move(*t.stopped));
  // A status of 0 means no reply arrived, so the failure falls through to the checks below.
  if (!keep_error_bodies && t.reply.status != 0 && !is_success(t.reply.status)) {
    return Reply{t.reply.status, std::move(t.reply.headers), {}};
  }
  // The code that CURLOPT_MAXFILESIZE_LARGE produces when the announced length is over the cap.
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(failure(Stage::ReplyTooLarge,
        fmt::format("the reply is larger than {} bytes", request.max_reply_bytes)));
  }
  if (code != CURLE_OK) {
    // curl's error buffer is preferred because it is more specific than the generic text for the
    // code.
    std::string text = error_text[0] != '\0' ? std::string(error_text) : api.easy_strerror(code);
    // Once the head has arrived, any failure is a Body failure. Before that, a time-out means the
    // head was too late, and anything else is Sending.
    Stage stage = t.head_done                      ? Stage::Body
                  : code == CURLE_OPERATION_TIMEDOUT ? Stage::TimedOutBeforeHeaders
                                                     : Stage::Sending;
    return std::unexpected(failure(stage, std::move(text)));
  }
  return std::move(t.reply);
}

}  // namespace

// The relative address is set second, so curl resolves it against `text`.
err::Result<Url> parse_url(const std::string& text, const std::string& relative) {
  // No address is no URL, and no reason to open the library.
  if (text.empty()) return err::fail("the address is not a valid URL");
  auto loaded = curl::api();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const curl::Api& api = *loaded;
  std::unique_ptr<CURLU, UrlDeleter> url(api.url(), UrlDeleter{api.url_cleanup});
  if (!url || api.url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      (!relative.empty() &&
       api.url_set(url.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK)) {
    return err::fail("the address is not a valid URL");
  }
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    // A part that is missing or refused answers nullopt. The text curl allocates is copied and
    // then freed with curl_free.
    if (api.url_get(url.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlText> owned(raw, CurlText{api.free});
    return std::string(owned.get());
  };
  auto whole = part(CURLUPART_URL);
  if (!whole) return err::fail("the address is not a valid URL");
  return Url{std::move(*whole),      part(CURLUPART_SCHEME), part(CURLUPART_USER),
             part(CURLUPART_PASSWORD), part(CURLUPART_HOST),   part(CURLUPART_PATH),
             part(CURLUPART_QUERY),    part(CURLUPART_FRAGMENT)};
}

std::expected<Reply, Failure> post(const Request& request, const std::string& body,
                                   const std::string& content_type) {
  // Error replies keep their bodies, so the caller sees a 4xx or 5xx reply in full.
  return perform(request, &body, content_type, true);
}

err::Result<std::string> get(const Request& request) {
  auto reply = perform(request, nullptr, {}, false);
  // The Failure's stage is dropped, and only its error is kept.
  if (!reply) return std::unexpected(std::move(reply.error().error));
  // For example, a 404 becomes "the server answered HTTP status 404", and its body was never read.
  if (!is_success(reply->status)) {
    return err::fail(fmt::format("the server answered HTTP status {}", reply->status));
  }
  return std::move(reply->body);
}

}  // namespace http
