// Guidance towards a system panel that grants full disk access; no such
// panel exists on Linux.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "access/access.h"

namespace full_disk_access {

// The translated texts of the guidance panel.
struct PanelText {
  std::string title;
  std::string instruction;
  std::string footer;
  std::string finder;
  std::string done;
};
// Every field a required text; unknown fields ignored. Throws
// nlohmann::json::exception on bad input.
void from_json(const nlohmann::json& j, PanelText& text);

// Always "Full Disk Access is only available on macOS".
file_access::TextStatus show(const PanelText& text);

}  // namespace full_disk_access

namespace file_access {

// Sandboxed: "not available in the App Store version"; otherwise `show`.
TextStatus request_full_disk_access(const full_disk_access::PanelText& text);

}  // namespace file_access
