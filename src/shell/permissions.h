// Which shell plug-in commands the pages of which windows may call.
//
// The shell defines, per plug-in, its commands and a default permission set;
// a capability (config/capabilities.json) grants permission identifiers
// ("core:default", "core:window:allow-hide", "dialog:default") to window
// labels. Resolving it yields the table the IPC consults for every call whose
// name starts with "plugin:". Application commands are never checked.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "err/error.h"

namespace shell {

struct Grant {
  bool local = true;                    // only pages the application serves itself
  std::vector<std::string> windows;     // window-label patterns ('*' matches any run)
  std::vector<std::string> webviews;    // unused; kept for completeness of the format
};

class PermissionTable {
 public:
  // Resolves one or more capabilities against the shell's own definitions.
  // Unknown permission identifiers are an error: the table is a build input.
  static err::Result<PermissionTable> resolve(const nlohmann::json& capabilities);

  // True when `key` ("plugin:window|hide") may be run by a local page of the
  // window labelled `label`.
  bool allows(std::string_view key, std::string_view label, bool local_page = true) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const {
    return allowed_;
  }
  const std::set<std::string, std::less<>>& denied() const { return denied_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::set<std::string, std::less<>> denied_;
};

// Simple label glob: '*' matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace shell
