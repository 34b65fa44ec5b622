/*
 * Splits a path into its root and named components, dropping empty and interior "." parts, and
 * compares paths by those lists alone.
 */
#include "util/path_components.h"

#include <algorithm>

namespace util {

// The views point into `path`, so it must outlive the result.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  // `<=` lets the text after the last separator be read too: "a//b/" gives "a", then an empty part
  // skipped, "b", and a final empty part skipped.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // A leading "." of a relative path is kept, as it changes what it means.
    bool keep_dot = part == "." && out.empty();
    if (!part.empty() && (part != "." || keep_dot)) out.push_back(part);
    i = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  auto p = path_components(path);
  auto q = path_components(prefix);
  // Whole components only: "/ab" does not start with "/a", as "ab" differs from "a".
  return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

}  // namespace util
