/*
 * Decides what can be done with one scanned item and carries it out. `actions` checks a shown path
 * against the scan and the disk through `as_scanned`, and `manager` names any application that
 * owns the item's data. `open_managed`, `open_remover` and `preview` start from those answers.
 * `open_path` opens folders and web addresses, and hands files to a reveal callback. Failures come
 * back as text codes or messages.
 */
#include "item_actions/item_actions.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/glib_ref.h"
#include "util/json_fields.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace item_actions {
namespace {

using util::GErrorPtr;
using util::GFree;
using util::GObjectUnref;
using util::GVariantRef;

// Wraps a refusal so it converts to the failure side of either TextStatus or the Actions result;
// the text is copied into a new string.
std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected<std::string>(std::string(text));
}

// A name of a path component against a fixed name: valid UTF-8 of the same
// byte length, equal when only ASCII letters are folded.
bool name_is(std::string_view component, std::string_view name) {
  if (component.size() != name.size() || !util::is_valid_utf8(component)) return false;
  // Only A to Z are folded, so "SteamApps" matches "steamapps"; every other byte must match
  // exactly.
  return std::equal(component.begin(), component.end(), name.begin(), [](char a, char b) {
    return g_ascii_tolower(a) == g_ascii_tolower(b);
  });
}

bool is_app_manifest(const fs::DirEntry& entry) {
  constexpr std::string_view prefix = "appmanifest_", suffix = ".acf";
  const std::string name = util::utf8_lossy(entry.name);
  // The `<=` demands at least one digit: "appmanifest_.acf" is exactly 16 bytes and is refused.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // An entry whose metadata was not read is refused, as are folders and links, even a link to a
  // file.
  return entry.metadata && !entry.metadata->is_dir && !entry.metadata->is_symlink;
}

// Components as `util::path_components` gives them, joined back into a path.
std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // A root component restarts the text at "/", so {"/", "home", "u"} with count 2 gives "/home",
    // and {"a", "b"} gives "a/b".
    if (parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// The parent folder of `path` taken from its text, none for a root.
std::optional<std::string> parent_of(const std::vector<std::string_view>& parts) {
  const bool absolute = !parts.empty() && parts.front() == "/";
  // `named` leaves out the root: {} and {"/"} give none, {"/", "a"} gives "/", {"a"} gives none,
  // {"/", "a", "b"} gives "/a".
  const std::size_t named = parts.size() - (absolute ? 1 : 0);
  if (named == 0) return std::nullopt;
  if (named == 1) return absolute ? std::optional<std::string>("/") : std::nullopt;
  return join(parts, parts.size() - 1);
}

bool has_scheme(const std::string& text, std::string_view scheme) {
  return text.size() >= scheme.size() &&
         g_ascii_strncasecmp(text.c_str(), scheme.data(), scheme.size()) == 0;
}

}  // namespace

std::optional<std::string> manager(const fs::FileSystem& file_system, std::string_view path) {
  const std::vector<std::string_view> parts = util::path_components(path);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "/" || !name_is(parts[i], "steamapps") || !name_is(parts[i + 1], "common")) {
      continue;
    }
    // Only the library's game folders and what is inside them; the first
    // steamapps/common pair decides.
    if (i + 2 >= parts.size()) return std::nullopt;
    // Lists the steamapps folder itself (parts 0 through i): for /d/steamapps/common/Game/save it
    // reads /d/steamapps. A listing error answers none, not an error.
    auto listing = file_system.read_dir(join(parts, i + 1));
    if (!listing) return std::nullopt;
    if (std::any_of(listing->begin(), listing->end(), is_app_manifest)) return "Steam";
    return std::nullopt;
  }
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const Actions& actions) {
  j = nlohmann::ordered_json::object();
  j["can_preview"] = actions.can_preview;
  j["managed_by"] = util::json_fields::or_null(actions.managed_by);
}

void to_json(nlohmann::ordered_json& j, const Remover& remover) {
  j = nlohmann::ordered_json::object();
  j["app"] = remover.app;
  j["installed"] = remover.installed;
  j["guide"] = util::json_fields::or_null(remover.guide);
}

Remover remover(const fs::FileSystem& file_system, const ManagedApp& row,
                const std::optional<std::string>& item_manager) {
  Remover out;
  out.app = std::string(row.name);
  // Also installed when the row has an open URL and the item is managed by this row, even if no
  // bundle location is found. An empty `item_manager` matches no name.
  out.installed = file_system.app_location(std::string(row.bundle_id)).has_value() ||
                  (row.open_url.has_value() && item_manager == row.name);
  if (row.guide) out.guide = std::string(*row.guide);
  return out;
}

std::expected<AsScanned, NotAsScanned> as_scanned(const fs::FileSystem& file_system,
                                                  std::string_view path,
                                                  const disk::ScannedItem& item,
                                                  bool compare_size) {
  using Kind = NotAsScanned::Kind;
  auto differs = [](Kind kind) { return std::unexpected(NotAsScanned{kind, std::nullopt}); };
  auto unreadable = [](err::Error error) {
    return std::unexpected(NotAsScanned{Kind::Unreadable, std::move(error)});
  };
  const std::vector<std::string_view> parts = util::path_components(path);
  AsScanned out;
  std::string item_path;
  // Rebuilds the path after the root and notes the parent before the last component. "/a/b" gives
  // parent "/a", "/a" gives parent "/", and "/" leaves the parent empty.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i + 1 == parts.size()) out.parent = item_path.empty() ? "/" : item_path;
    item_path.push_back('/');
    item_path.append(parts[i]);
  }
  if (item_path.empty()) item_path = "/";

  auto md = file_system.symlink_metadata(item_path);
  if (!md) return unreadable(std::move(md.error()));
  if (md->is_symlink) return differs(Kind::Symlink);
  // A scanned file must not now be a folder, and a scanned folder must still be one.
  if (item.is_file == md->is_dir) return differs(Kind::Changed);
  // A zero inode on either side counts as unknown and is not compared.
  if (item.inode != 0 && md->ino != 0 && item.inode != md->ino) return differs(Kind::Changed);
  if (compare_size && item.is_file && md->size != item.size) return differs(Kind::Changed);
  out.metadata = *md;

  // The root has no parent to be reached through.
  if (!out.parent.empty()) {
    auto resolved = file_system.canonicalize(out.parent);
    if (!resolved) return unreadable(std::move(resolved.error()));
    // A canonical form that differs from the rebuilt text is reported as Symlink.
    if (!util::same_path(*resolved, out.parent)) return differs(Kind::Symlink);
  }
  return out;
}

std::expected<Actions, std::string> actions(const fs::FileSystem& file_system,
                                            const disk::TreeBuilder* builder,
                                            const std::string& path) {
  const std::vector<std::string_view> parts = util::path_components(path);
  // Only absolute paths with no ".." component are looked up in the scan.
  if (parts.empty() || parts.front() != "/" ||
      std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return refuse(kPreviewUnavailable);
  }
  if (builder == nullptr) return refuse(kPreviewUnavailable);
  const auto real = builder->resolve_shown(path);
  // The builder's error becomes a specific code only when alike_code gives one.
  if (!real) return refuse(disk::alike_code(real.error()).value_or(kPreviewUnavailable));
  const std::optional<disk::ScannedItem> item = builder->scanned_item(*real);
  if (!item) return refuse(kPreviewUnavailable);

  // What is on the disk must still be what was scanned, reached directly.
  // The size is not compared: a file that grew can still be opened.
  if (!as_scanned(file_system, *real, *item, false)) return refuse(kPreviewUnavailable);
  return Actions{.can_preview = false, .managed_by = manager(file_system, *real)};
}

TextStatus open_managed(const fs::FileSystem& file_system, const disk::TreeBuilder* builder,
                        const std::string& path) {
  auto found = actions(file_system, builder, path);
  if (!found) return std::unexpected(std::move(found.error()));
  for (const ManagedApp& row : MANAGED_APPS) {
    // Only a row with an open URL can match; an item with no manager matches none and gets
    // kManagedUnavailable.
    if (found->managed_by == row.name && row.open_url) {
      return file_system.open(std::string(*row.open_url));
    }
  }
  return refuse(kManagedUnavailable);
}

TextStatus open_remover(const fs::FileSystem& file_system, std::string_view app) {
  for (const ManagedApp& row : MANAGED_APPS) {
    // The first row with this exact, case-sensitive name decides: its open URL first, then the
    // installed application's location.
    if (row.name != app) continue;
    if (row.open_url) return file_system.open(std::string(*row.open_url));
    if (auto location = file_system.app_location(std::string(row.bundle_id))) {
      return file_system.open(*location);
    }
    return refuse(kManagedUnavailable);
  }
  return refuse(kManagedUnavailable);
}

TextStatus preview(const fs::FileSystem& file_system, const disk::TreeBuilder* builder,
                   const std::string& path) {
  auto found = actions(file_system, builder, path);
  if (!found) return std::unexpected(std::move(found.error()));
  // can_preview is never true on this desktop.
  return refuse(kPreviewUnavailable);
}

TextStatus reveal_in_file_manager(const std::string& path) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  // Each GError is handed to `error` right after its call, so it is freed on every return.
  GErrorPtr error(raw);
  if (!bus) return refuse(error ? error->message : "no session bus");

  std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  error.reset(raw);
  if (!uri) return refuse(error ? error->message : "not a valid path");

  // "^as" takes this null-terminated URI array; the trailing "s" is an empty startup id.
  const char* uris[] = {uri.get(), nullptr};
  raw = nullptr;
  // A file manager started on demand by the bus may take a few seconds.
  GVariantRef reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &raw));
  error.reset(raw);
  if (!reply) return refuse(error ? error->message : "the file manager did not answer");
  return {};
}

TextStatus open_path(const fs::FileSystem& file_system, const std::string& text,
                     const Reveal& reveal) {
  // An embedded NUL would cut the text short in the C calls below.
  if (text.empty() || text.find('\0') != std::string::npos) {
    return refuse("only absolute paths and web addresses can be opened");
  }
  if (text.front() != '/') {
    for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
      if (has_scheme(text, scheme)) return file_system.open(text);
    }
    return refuse("only absolute paths and web addresses can be opened");
  }

  const auto metadata = file_system.metadata(text);
  if (!metadata) return refuse(metadata.error().display());
  if (metadata->is_dir) return file_system.open(text);

  // An empty `reveal`, or one that fails, falls through to the parent folder: "/home/u/notes.txt"
  // opens "/home/u".
  if (reveal && reveal(text)) return {};
  // No file manager answered: show the folder that holds the item.
  const auto parent = parent_of(util::path_components(text));
  if (!parent) return refuse("only absolute paths and web addresses can be opened");
  return file_system.open(*parent);
}

}  // namespace item_actions
