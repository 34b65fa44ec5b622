#include "ai/privacy.h"

#include <glib.h>

#include <cstddef>
#include <optional>

#include "ai/classify.h"
#include "util/utf8.h"
#include "util/words.h"

namespace ai {

namespace {

constexpr std::size_t kMinLoginChars = 3;

bool is_letter_or_digit(char32_t c) { return g_unichar_isalnum(c); }

bool skipped(const std::string& piece) { return piece.empty() || piece == "."; }

// The first piece after `k` that names something, if any.
std::optional<std::size_t> next_named(const std::vector<std::string>& pieces, std::size_t k) {
  for (std::size_t n = k + 1; n < pieces.size(); ++n)
    if (!skipped(pieces[n])) return n;
  return std::nullopt;
}

bool at_top(const std::vector<std::string>& pieces, std::size_t k) {
  for (std::size_t n = 0; n < k; ++n)
    if (!skipped(pieces[n])) return false;
  // A relative text has no top.
  return k > 0 && pieces[0].empty();
}

void set(std::vector<std::string>& pieces, std::optional<std::size_t> at, std::string_view to) {
  if (at) pieces[*at] = std::string(to);
}

}  // namespace

std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('/', start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out.push_back(bounded_text(piece));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

void mask_pieces(std::vector<std::string>& pieces) {
  if (pieces.size() >= 4 && pieces[0].empty() && pieces[1].empty()) {
    pieces[2] = std::string(kServerPlaceholder);
    pieces[3] = std::string(kSharePlaceholder);
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    if (piece == "home" || piece == "Users") {
      set(pieces, next_named(pieces, k), kUserPlaceholder);
    } else if (piece == "Volumes") {
      set(pieces, next_named(pieces, k), kVolumePlaceholder);
    } else if (piece == "media") {
      auto user = next_named(pieces, k);
      set(pieces, user, kUserPlaceholder);
      if (user) set(pieces, next_named(pieces, *user), kVolumePlaceholder);
    } else if (piece == "mnt" && at_top(pieces, k)) {
      set(pieces, next_named(pieces, k), kVolumePlaceholder);
    } else if (piece == "net" && at_top(pieces, k)) {
      set(pieces, next_named(pieces, k), kServerPlaceholder);
    } else if (piece == "run" && at_top(pieces, k)) {
      auto user = next_named(pieces, k);
      if (!user || pieces[*user] != "user") continue;
      auto uid = next_named(pieces, *user);
      set(pieces, uid, kUserPlaceholder);
      auto gvfs = uid ? next_named(pieces, *uid) : std::nullopt;
      if (gvfs && pieces[*gvfs] == "gvfs") set(pieces, next_named(pieces, *gvfs), kServerPlaceholder);
    }
  }
}

std::string masked_child_name(std::string_view parent, std::string_view child) {
  std::string text = util::utf8_lossy(parent);
  if (text.empty() || text.back() != '/') text += '/';
  // The child's own name may hold "/" only in a broken listing; it stays one
  // piece all the same.
  auto pieces = split_pieces(text);
  pieces.back() = bounded_text(util::utf8_lossy(child));
  mask_pieces(pieces);
  return pieces.back();
}

std::string without_login(std::string text, std::string_view login) {
  const glong chars = g_utf8_strlen(login.data(), static_cast<gssize>(login.size()));
  if (chars < static_cast<glong>(kMinLoginChars)) return text;
  return util::replace_whole(std::move(text), login, "~", is_letter_or_digit);
}

}  // namespace ai
