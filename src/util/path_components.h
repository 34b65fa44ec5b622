// Paths compared component by component: repeated and trailing separators
// and interior "." components make no difference; bytes are compared as they
// are, nothing else is normalised.
#pragma once

#include <string_view>
#include <vector>

namespace util {

// "/" for an absolute path's root, then each named component.
std::vector<std::string_view> path_components(std::string_view path);

bool same_path(std::string_view a, std::string_view b);

// Whether `prefix`'s components begin `path`'s.
bool path_starts_with(std::string_view path, std::string_view prefix);

}  // namespace util
