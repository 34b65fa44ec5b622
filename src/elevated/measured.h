// The administrator helper's answer for one requested path, and the two
// exchange files between the application and the helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "disk/admin_tree.h"
#include "err/error.h"

namespace elevated {

struct Measured {
  std::string path;                   // exactly as requested
  std::optional<std::uint64_t> size;  // total of tree; none when not measured
  std::optional<disk::AdminTree> tree;
};

// Fields "path", "size", "tree" in that order. Reading ignores unknown
// fields and takes a missing "size" or "tree" as null.
void to_json(nlohmann::ordered_json& j, const Measured& m);
void from_json(const nlohmann::json& j, Measured& m);

// "paths.json": a compact JSON array of path texts.
std::string paths_to_json(const std::vector<std::string>& paths);
err::Result<std::vector<std::string>> parse_paths(std::string_view text);

// "results.json": a compact JSON array of Measured. Text that is not valid
// UTF-8 is written with U+FFFD in its place.
std::string results_to_json(const std::vector<Measured>& results);
// The same for a list in which `measured[order[k]]` is the k-th entry, so a
// repeated request is measured, and converted, once.
std::string results_to_json(const std::vector<Measured>& measured,
                            const std::vector<std::size_t>& order);
err::Result<std::vector<Measured>> parse_results(std::string_view text);

}  // namespace elevated
