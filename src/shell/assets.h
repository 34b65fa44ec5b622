// The embedded front end: a read-only table of Brotli-compressed files keyed
// by their exact path below the build output ("/index.html",
// "/assets/index-XXXXXXXX.js"). The table is generated at build time by
// tools/embed_assets; entries are decompressed each time they are served.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "err/error.h"

namespace shell {

struct AssetEntry {
  std::string_view key;                  // "/index.html"
  std::span<const unsigned char> stored; // Brotli stream
  std::size_t size;                      // bytes once decompressed
};

class Assets {
 public:
  Assets() = default;
  explicit Assets(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry stored under exactly this key (no query, no fragment).
  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of the entry, or nothing when there is no such key.
  std::optional<std::string> get(std::string_view key) const;
  // Walks the table in key order.
  std::span<const AssetEntry> entries() const { return entries_; }

  static err::Result<std::string> decompress(const AssetEntry& entry);

 private:
  std::span<const AssetEntry> entries_;
};

// The content type served for a key, from its extension.
std::string_view content_type(std::string_view key);

}  // namespace shell
