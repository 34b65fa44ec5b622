/*
 * Converts between the two exchange files and their in-memory values with nlohmann::json. Paths
 * are written as a JSON document and read back with checks on each element. Results are written as
 * text through fs::append_json and read back through the library's conversion to Measured. Every
 * parse failure becomes an err::Error instead of an exception.
 */
#include "elevated/measured.h"

namespace elevated {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string dump(const ordered_json& j) {
  // The dump is compact with no indentation, and non-ASCII text stays as raw UTF-8. The replace
  // handler writes U+FFFD for invalid bytes instead of throwing.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string paths_to_json(const std::vector<std::string>& paths) { return dump(ordered_json(paths)); }

// A single element that is not a string rejects the whole file. Malformed JSON becomes an error
// through the catch below.
err::Result<std::vector<std::string>> parse_paths(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_array()) return err::fail("expected a JSON array of paths");
    std::vector<std::string> paths;
    for (const auto& p : j) {
      if (!p.is_string()) return err::fail("expected a JSON array of paths");
      paths.push_back(p.get<std::string>());
    }
    return paths;
  } catch (const json::exception& e) {
    return err::fail(e.what());
  }
}

// Written as text, not through a document: dumping one nests a call per
// level of the tree.
std::string results_to_json(const std::vector<Measured>& results) {
  std::string out = "[";
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (k > 0) out += ',';
    fs::append_json(out, results[k]);
  }
  out += ']';
  return out;
}

std::string results_to_json(const std::vector<Measured>& measured,
                            const std::vector<std::size_t>& order) {
  // Each measured entry is converted once, at its first use, and then reused. Example: order
  // {0,1,0} gives "[A,B,A]" with A converted once. at() throws if order names an index past the
  // end of measured.
  std::vector<std::string> texts(measured.size());
  std::string out = "[";
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::string& text = texts.at(order[k]);
    if (text.empty()) fs::append_json(text, measured[order[k]]);
    if (k > 0) out += ',';
    out += text;
  }
  out += ']';
  return out;
}

err::Result<std::vector<Measured>> parse_results(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_array()) return err::fail("expected a JSON array of results");
    std::vector<Measured> results;
    results.reserve(j.size());
    for (const auto& m : j) results.push_back(m.get<Measured>());
    return results;
  } catch (const json::exception& e) {
    return err::fail(e.what());
  }
}

}  // namespace elevated
