// The installation identity: a random id for this installation and the
// user's choice whether analytics is on, kept in "analytics.json" in the
// per-user data folder.
#pragma once

#include <string>
#include <string_view>

#include "err/error.h"
#include "util/uuid.h"

namespace analytics {

inline constexpr std::string_view kIdentityFile = "analytics.json";

struct Identity {
  util::Uuid installation_id;
  bool enabled = true;

  // Reads "analytics.json" in `folder` (creating the folder as needed), or
  // creates the file with a new random id and analytics on. Blocking. A
  // file that exists but is not a valid identity is an error and is left
  // as it is. The file only ever appears whole: it is written and flushed
  // under a temporary name and then linked into place, so a crash or a
  // concurrent start never leaves or sees half of it.
  static err::Result<Identity> load_or_create(const std::string& folder);

  // Rewrites "analytics.json" in `folder` through a new file beside it
  // ("analytics.json.tmp-" and a random id), flushed before the rename, and
  // the folder flushed after it. A link at "analytics.json" is written
  // through.
  err::Status save(const std::string& folder) const;

  // {"installation_id":"…","enabled":…}: compact, no final line break.
  std::string serialise() const;
  // The file's bytes: exactly those two members, once each, in any order
  // (or the array [id, enabled]); white space around the tokens allowed.
  static err::Result<Identity> parse(std::string_view text);

  friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace analytics
