/*
 * Splits and compares paths through the util helpers, matches a node's name against the front of a
 * split path, collects the child slots a name may be in, and quotes paths as text for logs and
 * errors. The walk in path.h calls strip_prefix and slots_named at each folder it enters.
 */
#include "disk/path.h"

#include <cstdio>

#include "util/path_components.h"
#include "util/utf8.h"

namespace disk::path {

std::vector<std::string_view> components(std::string_view p) { return util::path_components(p); }

bool same(std::string_view a, std::string_view b) { return util::same_path(a, b); }

bool written_as(std::string_view bytes, std::string_view text) {
  // A valid UTF-8 name converts to itself, so only invalid bytes need the lossy comparison.
  return bytes == text || (!util::is_valid_utf8(bytes) && util::utf8_lossy(bytes) == text);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // No separator is added after an empty dir or a trailing slash: join("/", "a") gives "/a",
  // join("", "a") gives "a".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::optional<std::size_t> strip_prefix(std::string_view name,
                                        std::span<const std::string_view> rest) {
  // Child names are single file names: the common case needs no split.
  if (!name.empty() && name != "." && name.find('/') == std::string_view::npos) {
    if (rest.empty() || rest.front() != name) return std::nullopt;
    return 1;
  }
  // A root name such as "/usr/lib" splits into "/", "usr" and "lib", and then matches three
  // components.
  auto parts = components(name);
  if (parts.size() > rest.size()) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i] != rest[i]) return std::nullopt;
  return parts.size();
}

}  // namespace disk::path

namespace disk {

namespace detail {

std::vector<const Slot*> slots_named(const Node& node, std::string_view name) {
  std::vector<const Slot*> out;
  visit_children_named(node, name, [&](const Slot& child) {
    out.push_back(&child);
    // Answering false keeps the visit going, so every candidate is collected.
    return false;
  });
  return out;
}

}  // namespace detail

std::string quoted(std::string_view p) {
  std::string out = "\"";
  auto hex = [&](unsigned v, const char* fmt) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
  };
  std::size_t i = 0;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f)
            hex(c, "\\u{%x}");
          else
            out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is kept; any other byte is escaped.
    std::size_t len = util::utf8_sequence_length(p, i);
    bool ok = len != 0;
    if (ok) {
      out.append(p.substr(i, len));
      i += len;
    } else {
      // A byte that starts no well-formed sequence is escaped alone, e.g. 0xFF gives \xFF.
      hex(c, "\\x%02X");
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace disk
