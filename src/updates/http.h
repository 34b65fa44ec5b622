// One HTTPS GET through libcurl for the updater: https only, no redirects,
// the peer's certificate and name verified, the body capped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "err/error.h"

namespace updates::http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Whole-request limit; none when only `stall` applies.
  std::optional<std::chrono::seconds> timeout;
  // Connecting, and any stretch without a byte received, may last this long.
  std::chrono::seconds stall{30};
  // A body longer than this fails the request before more is kept.
  std::uint64_t max_bytes = 0;
  // A PEM bundle to trust instead of the system's (tests use their own CA).
  std::string ca_file;
  // Called after each received chunk of a 2xx body with the bytes so far and
  // the length the server announced, if any.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_chunk;
};

// The body of a reply with a 2xx status; any other status is an error.
err::Result<std::string> get(const Request& request);

}  // namespace updates::http
