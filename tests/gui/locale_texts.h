// The page's own translation tables, read from the source tree, so a GUI
// test can name what a language shows without restating it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/shell.h"

namespace gui {

// The text at a dotted key ("app.heroTitle") of a language's table; empty
// when the table or the key is missing, which fails any comparison with a
// shown text.
inline std::string locale_text(const std::string& language, const std::string& key) {
  const auto file = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "web" /
                    "locales" / language / "translation.json";
  std::ifstream in(file);
  if (!in) return {};
  shell::Json node = shell::Json::parse(in, nullptr, false);
  std::string::size_type start = 0;
  while (start <= key.size()) {
    const auto dot = key.find('.', start);
    const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node.is_object() || !node.contains(part)) return {};
    node = node[part];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return node.is_string() ? node.get<std::string>() : std::string();
}

}  // namespace gui
