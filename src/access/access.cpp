/*
 * Per-application access features that have nothing to act on here: saving a bookmark and showing
 * the full-disk-access panel always fail with fixed messages. Restoring reads the bookmarks file,
 * logs each saved folder as no longer working, and rewrites the file without bookmarks. parse
 * checks the text; parse_saved and the format check flaw both call it. restore reads the file
 * within kBookmarksFormat's size cap and rewrites it through util::change_own_file, whose callback
 * checks the text again as it stands then. The saved_access_ entry points act only in a sandboxed
 * build, after the caller's AppDataDir supplies the data folder.
 */
#include "util/file.h"
#include "access/access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "access/full_disk_access.h"
#include "access/snapshots.h"
#include "util/json_fields.h"
#include "util/log.h"

namespace file_access {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Every bookmark failure here gives this message, both from save and in restore's warnings.
constexpr std::string_view kBookmarksOnlyMac = "folder bookmarks are only supported on macOS";

// The answer whenever nothing is restored: no last folder and no paths.
Restored empty_restored() { return Restored{std::nullopt, {}}; }

}  // namespace

bool is_sandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

namespace {

// parse's result. parse_saved drops the flag; flaw turns a false one into a reason.
struct Parsed {
  Saved saved;
  // False when a bookmark was dropped for data that is no array of bytes.
  bool whole = true;
};

err::Result<Parsed> parse(std::string_view text) {
  // Duplicated top-level fields are refused, as for any record.
  bool duplicate = false;
  std::set<std::string> seen;
  // The callback sees each key as it is read. Depth 1 means a key of the top-level object, so
  // folder keys inside "bookmarks" (depth 2) are not checked here. Returning true keeps every
  // parsed value.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  try {
    json j = json::parse(text, watch);
    // The duplicate check runs only after a complete parse; a syntax error throws first and is
    // caught below.
    if (duplicate) return err::fail("duplicate field in the bookmarks file");
    if (!j.is_object()) return err::fail("the bookmarks file is not an object");
    Parsed parsed;
    Saved& saved = parsed.saved;
    // An absent "read_write" leaves false, and granted then ignores the whole file.
    if (auto it = j.find("read_write"); it != j.end()) {
      if (!it->is_boolean()) return err::fail("\"read_write\" must be a boolean");
      saved.read_write = it->get<bool>();
    }
    if (auto it = j.find("last"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) return err::fail("\"last\" must be a string or null");
      saved.last = it->get<std::string>();
    }
    auto bookmarks = j.find("bookmarks");
    if (bookmarks == j.end()) return err::fail("missing field \"bookmarks\"");
    if (!bookmarks->is_object()) return err::fail("\"bookmarks\" must be an object");
    // is_number_unsigned is false for negative integers and for floats, so [1, -1] or [1.0] are
    // refused. An empty array passes and stores an empty bookmark.
    const auto is_byte = [](const json& b) {
      return b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
    };
    for (const auto& [path, data] : bookmarks->items()) {
      // One malformed bookmark costs that bookmark, not the others.
      if (!data.is_array() || !std::all_of(data.begin(), data.end(), is_byte)) {
        parsed.whole = false;
        continue;
      }
      std::vector<std::uint8_t> bytes;
      // Each value was checked to be at most 255, so the narrowing cast keeps it exactly.
      for (const auto& b : data) bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      saved.bookmarks[path] = std::move(bytes);
    }
    return parsed;
  } catch (const json::exception& e) {
    return err::fail(e.what());
  }
}

// Gives a reason text for kBookmarksFormat, or nullopt when the text is valid. It is stricter than
// parse_saved: a single dropped bookmark makes the whole file flawed.
std::optional<std::string> flaw(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return "it does not read as the bookmarks: " + parsed.error().display();
  if (!parsed->whole) return std::string("it holds a bookmark whose data is no array of bytes");
  return std::nullopt;
}

constexpr util::OwnFormat kBookmarksFormat{"quillmere::access", kMaxBookmarksFileBytes, &flaw};

}  // namespace

err::Result<Saved> parse_saved(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->saved);
}

// ordered_json keeps insertion order, so fields come out as read_write, last, bookmarks, and the
// std::map lists folders in ascending byte order. The replace handler writes invalid UTF-8 in a
// path as U+FFFD instead of throwing, so such a path does not read back byte for byte.
std::string saved_to_json(const Saved& saved) {
  ordered_json j = ordered_json::object();
  j["read_write"] = saved.read_write;
  j["last"] = util::json_fields::or_null(saved.last);
  ordered_json bookmarks = ordered_json::object();
  for (const auto& [path, data] : saved.bookmarks) bookmarks[path] = data;
  j["bookmarks"] = std::move(bookmarks);
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void to_json(ordered_json& j, const Restored& r) {
  j = ordered_json::object();
  j["last"] = util::json_fields::or_null(r.last);
  j["paths"] = r.paths;
}

TextStatus save(const std::string&, const std::string&) {
  return std::unexpected(std::string(kBookmarksOnlyMac));
}

namespace {

// The bookmarks `text` holds, when the file is one the user granted.
Saved granted(const std::optional<std::string>& text) {
  // An unreadable or unparsable file, or one whose read_write is false or absent, gives an empty
  // Saved, which restore treats as nothing to drop.
  if (text) {
    if (auto parsed = parse_saved(*text); parsed && parsed->read_write) return std::move(*parsed);
  }
  return {};
}

}  // namespace

Restored restore(const std::string& app_data_dir) {
  auto log = util::logger("quillmere::access");
  const std::string file = (stdfs::path(app_data_dir) / kBookmarksFile).string();

  // Without a bookmark to drop, the file is left as it is, unlocked.
  std::optional<std::string> text;
  // A failed read leaves text empty, so restore returns without writing anything.
  if (auto read = util::read_own_file(file, kBookmarksFormat.cap)) text = std::move(*read);
  const Saved found = granted(text);
  if (found.bookmarks.empty()) return empty_restored();

  // No bookmark can be restored on this desktop: each one is dropped, from
  // the file as it is when the change is made.
  for (const auto& [path, data] : found.bookmarks) {
    log->warn("saved folder access no longer works: {} path={:?}", kBookmarksOnlyMac, path);
  }
  std::map<std::string, std::vector<std::uint8_t>> restored;
  std::optional<std::string> last;
  // last is carried over only when it names a restored folder; restored is empty here, so the
  // rewrite stores null.
  if (found.last && restored.contains(*found.last)) last = found.last;
  // For a granted file {"read_write":true,"last":"/a","bookmarks":{"/a":[1,2]}}, one warning names
  // /a and the file becomes {"read_write":true,"last":null,"bookmarks":{}}. If, at the change, the
  // file no longer holds a granted bookmark, the callback returns no new text.
  err::Status written = util::change_own_file(
      file, kBookmarksFormat,
      [&](const std::optional<std::string>& now) -> err::Result<std::optional<std::string>> {
        const Saved state = granted(now);
        if (state.bookmarks.empty()) return std::nullopt;
        return std::optional(saved_to_json(Saved{true, last, restored}));
      });
  // A failed write is only logged; the answer below is the same either way.
  if (!written) log->warn("error saving bookmarks: {}", written.error().display());

  Restored answer{last, {}};
  for (const auto& [path, data] : restored) answer.paths.push_back(path);
  return answer;
}

// Outside a sandbox this succeeds with nothing done. Inside one, a failing data-folder lookup
// passes its error on; otherwise it returns save's fixed failure.
TextStatus saved_access_save(const AppDataDir& app_data_dir, const std::string& path) {
  if (!is_sandboxed()) return {};
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return save(*dir, path);
}

// Every failure on this path yields the empty answer, never an error.
Restored saved_access_restore(const AppDataDir& app_data_dir) {
  if (!is_sandboxed()) return empty_restored();
  auto dir = app_data_dir();
  if (!dir) return empty_restored();
  return restore(*dir);
}

TextStatus request_full_disk_access(const full_disk_access::PanelText& text) {
  if (is_sandboxed()) return std::unexpected(std::string(kNotInStore));
  return full_disk_access::show(text);
}

}  // namespace file_access

namespace full_disk_access {

// Fields are assigned in order, so a throw on a later field leaves the earlier ones already set.
void from_json(const nlohmann::json& j, PanelText& text) {
  auto field = [&](const char* key) { return util::json_fields::require_string(j, key); };
  text.title = field("title");
  text.instruction = field("instruction");
  text.footer = field("footer");
  text.finder = field("finder");
  text.done = field("done");
}

file_access::TextStatus show(const PanelText&) {
  return std::unexpected(std::string("Full Disk Access is only available on macOS"));
}

}  // namespace full_disk_access

namespace snapshots {

// An absent purgeable_bytes is written as null, not omitted.
void to_json(nlohmann::ordered_json& j, const Snapshots& s) {
  j = nlohmann::ordered_json::object();
  j["names"] = s.names;
  j["purgeable_bytes"] = util::json_fields::or_null(s.purgeable_bytes);
}

}  // namespace snapshots
