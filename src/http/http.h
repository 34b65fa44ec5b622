// One small HTTPS client over libcurl for every network peer of the program
// (updater, analytics, AI service). The safety options live here once:
// https only, the peer's certificate and name verified, no redirects, no
// signals, every stage of the exchange bounded in time and bytes. libcurl
// is opened at the first request (curl_api.h); without it every request
// fails with why.
// Bodies and header values are never logged: they may carry keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "err/error.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  // Sent in this order, after the user agent.
  Headers headers;
  std::string user_agent = "quillmere/" QUILLMERE_VERSION;
  // A PEM bundle to trust instead of the system's (tests use their own CA).
  std::string ca_file;
  // Plain http to 127.0.0.1 or [::1] only, for test servers; any other
  // plain address is still refused.
  bool allow_plain_loopback = false;

  // Connecting may last this long.
  std::chrono::milliseconds connect_limit{30'000};
  // From the start until the status and headers have arrived.
  std::optional<std::chrono::milliseconds> headers_limit;
  // From the end of the headers until the body is complete.
  std::optional<std::chrono::milliseconds> body_limit;
  // The whole exchange.
  std::optional<std::chrono::milliseconds> timeout;
  // Any stretch without a byte received, once connected.
  std::optional<std::chrono::milliseconds> stall;

  // A request body longer than this is refused before anything is sent.
  std::uint64_t max_request_bytes = 1 << 20;
  // A reply body longer than this fails the request before more is kept.
  std::uint64_t max_reply_bytes = 0;

  // Called after each received chunk of a kept body with the bytes so far
  // and the length the server announced, if any.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_chunk;
};

struct Reply {
  long status = 0;
  Headers headers;
  std::string body;
};

// Where an exchange failed, for callers that answer each stage differently.
enum class Stage {
  Setup,           // the client could not be made, or the address is refused
  RequestTooLarge, // the request body is over its cap; nothing was sent
  TimedOutBeforeHeaders,  // connecting or waiting for the head took too long
  Sending,         // any other failure before the head arrived
  Body,            // reading the body failed, a time-out included
  ReplyTooLarge,   // the reply body is over its cap
};

struct Failure {
  Stage stage;
  err::Error error;
};

// POST `body` with `content_type`; answers the reply whatever its status.
std::expected<Reply, Failure> post(const Request& request, const std::string& body,
                                   const std::string& content_type);

// GET; the body of a reply with a 2xx status, any other status is an error
// (its body is not read).
err::Result<std::string> get(const Request& request);

// An address taken apart by the parser the requests use; the parts it
// lacks are empty.
struct Url {
  std::string whole;  // as the parser writes it back
  std::optional<std::string> scheme, user, password, host, path, query, fragment;
};

// `text` as an absolute address, then `relative`, when given, resolved
// against it. Fails on what is not an address, or without the library.
err::Result<Url> parse_url(const std::string& text, const std::string& relative = {});

}  // namespace http
