// Local backup snapshots of another desktop; Linux has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace snapshots {

struct Snapshots {
  std::vector<std::string> names;
  std::optional<std::uint64_t> purgeable_bytes;
};

// Fields "names", "purgeable_bytes".
void to_json(nlohmann::ordered_json& j, const Snapshots& s);

}  // namespace snapshots
