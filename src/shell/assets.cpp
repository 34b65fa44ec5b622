/*
 * Looks up Brotli-compressed embedded files by exact key and decompresses one afresh on each
 * request into a string of the size its entry records; also picks a content type from a key's
 * extension. get chains find and decompress, so a missing key and an entry that fails to decode
 * both come back as no value.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

const AssetEntry* Assets::find(std::string_view key) const {
  // A linear scan with exact byte comparison; with duplicate keys the first entry wins.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const AssetEntry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> Assets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = decompress(*entry);
  // A corrupt entry is reported like a missing key; the error's text is dropped here.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

err::Result<std::string> Assets::decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // size goes in as the buffer's capacity and comes back as the bytes written, so a stream longer
  // than the recorded size fails to decode and a shorter one fails the size check.
  size_t size = out.size();
  // An empty file still has a (tiny) Brotli stream; the decoder needs a
  // writable buffer even for zero bytes.
  std::array<uint8_t, 1> scratch{};
  uint8_t* target = out.empty() ? scratch.data() : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.size) {
    return err::fail(err::Error("corrupt embedded asset").context(std::string(entry.key)));
  }
  return out;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : TYPES) {
    // Suffixes are matched case-sensitively in table order: "/assets/a.mjs" gives
    // "text/javascript", while "/LOGO.PNG" falls through to "application/octet-stream".
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
