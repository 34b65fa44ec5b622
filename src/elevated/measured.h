// The administrator helper's answer for one requested path, and the two
// exchange files between the application and the helper.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "disk/admin_tree.h"
#include "err/error.h"
#include "fs/measured.h"

namespace elevated {

// The helper's answer for one requested path; the record travels through
// fs::FileSystem, so it is defined there.
using Measured = fs::Measured;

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
