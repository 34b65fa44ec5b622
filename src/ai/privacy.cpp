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

// The pieces being masked, and which of them are hidden so far.
struct Masking {
  std::vector<std::string>& pieces;
  std::vector<bool> hidden = std::vector<bool>(pieces.size(), false);

  void set(std::optional<std::size_t> at, std::string_view to) {
    if (!at) return;
    pieces[*at] = std::string(to);
    hidden[*at] = true;
  }
};

// `text` cut at every "/", empty pieces kept, each as it stands.
std::vector<std::string_view> raw_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('/', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Which pieces name a person, a drive or a server; those are replaced by
// their placeholders. Each position looks at the pieces as the earlier ones
// left them.
std::vector<bool> mask(std::vector<std::string>& pieces) {
  Masking m{pieces};
  if (pieces.size() >= 4 && pieces[0].empty() && pieces[1].empty()) {
    m.set(std::size_t{2}, kServerPlaceholder);
    m.set(std::size_t{3}, kSharePlaceholder);
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& piece = pieces[k];
    if (piece == "home" || piece == "Users") {
      m.set(next_named(pieces, k), kUserPlaceholder);
    } else if (piece == "Volumes") {
      m.set(next_named(pieces, k), kVolumePlaceholder);
    } else if (piece == "media") {
      auto user = next_named(pieces, k);
      m.set(user, kUserPlaceholder);
      if (user) m.set(next_named(pieces, *user), kVolumePlaceholder);
    } else if (piece == "mnt" && at_top(pieces, k)) {
      m.set(next_named(pieces, k), kVolumePlaceholder);
    } else if (piece == "net" && at_top(pieces, k)) {
      m.set(next_named(pieces, k), kServerPlaceholder);
    } else if (piece == "run" && at_top(pieces, k)) {
      auto user = next_named(pieces, k);
      if (!user || pieces[*user] != "user") continue;
      auto uid = next_named(pieces, *user);
      m.set(uid, kUserPlaceholder);
      auto gvfs = uid ? next_named(pieces, *uid) : std::nullopt;
      if (gvfs && pieces[*gvfs] == "gvfs") m.set(next_named(pieces, *gvfs), kServerPlaceholder);
    }
  }
  return std::move(m.hidden);
}

}  // namespace

std::string sent_name(std::string_view name, std::string_view login, std::size_t limit) {
  std::string text = without_login(name, login);
  text = without_login(bounded_text(text, std::string::npos), login);
  return bounded_text(text, limit);
}

std::vector<std::string> split_pieces(std::string_view text, std::string_view login) {
  std::vector<std::string> out;
  for (std::string_view piece : raw_pieces(text)) out.push_back(sent_name(piece, login));
  return out;
}

void mask_pieces(std::vector<std::string>& pieces) { mask(pieces); }

std::vector<std::string> masked_pieces(std::string_view text, std::string_view login) {
  const std::vector<std::string_view> raw = raw_pieces(text);
  // Judged on the names without the login hidden, so that a login that is
  // also "home" or "media" moves no placeholder.
  std::vector<std::string> pieces;
  for (std::string_view piece : raw) pieces.push_back(sent_name(piece, {}));
  const std::vector<bool> hidden = mask(pieces);
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if (!hidden[k]) pieces[k] = sent_name(raw[k], login);
  return pieces;
}

std::string masked_child_name(std::string_view parent, std::string_view child,
                              std::string_view login) {
  std::string text = util::utf8_lossy(parent);
  if (text.empty() || text.back() != '/') text += '/';
  // The child's own name may hold "/" only in a broken listing; it stays one
  // piece all the same.
  const std::vector<std::string_view> raw = raw_pieces(text);
  std::vector<std::string> pieces;
  for (std::string_view piece : raw) pieces.push_back(sent_name(piece, {}));
  const std::string name = util::utf8_lossy(child);
  pieces.back() = sent_name(name, {});
  if (mask(pieces).back()) return pieces.back();
  return sent_name(name, login);
}

std::string without_login(std::string_view text, std::string_view login) {
  const glong chars = g_utf8_strlen(login.data(), static_cast<gssize>(login.size()));
  if (chars < static_cast<glong>(kMinLoginChars)) return std::string(text);
  return util::replace_name(text, login, "~");
}

}  // namespace ai
