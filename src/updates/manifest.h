// The update manifest ("updates/latest.json"): the newest version with its
// notes and date, and per platform the package's address and signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "err/error.h"
#include "updates/version.h"

namespace updates {

// Our entry in the manifest's "platforms".
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string version;  // as written
  Version parsed;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // https only
  std::string signature;  // Base64 of the minisign signature file
};

enum class ManifestFault {
  Malformed,   // not the manifest's form
  NoPlatform,  // "platforms" has no entry for us
};

struct ManifestError {
  ManifestFault fault;
  err::Error error;
};

std::expected<Release, ManifestError> parse_manifest(std::string_view text,
                                                     std::string_view platform = kPlatform);

}  // namespace updates
