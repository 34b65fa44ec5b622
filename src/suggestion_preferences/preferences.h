// The paths the user hid from AI suggestions, kept in
// "excluded-suggestions.json" in the application-data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace suggestion_preferences {

// The one refusal of `set`, whatever went wrong.
inline constexpr std::string_view kExclusionFailed = "ai_exclusion_failed";

// Paths ordered component by component (bytes), so a folder's contents sort
// directly after it: /a, /a/b, /a-b.
struct ComponentOrder {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

struct State {
  std::set<std::string, ComponentOrder> excluded;  // normalised absolute paths
  std::optional<std::filesystem::path> file;
};

// The facade creates one, unbound and empty, and holds it for the whole run.
// Every call takes the one mutex and releases it before returning; the only
// lock taken while it is held is the file's own, by `set`.
class Preferences {
 public:
  static constexpr const char* kFile = "excluded-suggestions.json";
  static constexpr std::size_t kMaxPaths = 5000;
  // A file of this size or more is not read.
  static constexpr std::uintmax_t kMaxFileBytes = 1'000'000;

  Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Binds the list to kFile in `folder` and loads it; a missing, oversized
  // or malformed file loads as an empty list, and an element that is no
  // string, relative or has ".." is dropped, as is every path past the
  // first kMaxPaths. Whatever was set before is replaced. Never fails,
  // never writes.
  void configure(const std::filesystem::path& folder);
  // Hides (`excluded`) or shows again `path`, an absolute path without "..",
  // and answers the new list. While bound, the change is applied to the
  // file as it is now, under a lock that every change of every run takes,
  // and the list becomes what was written; a file that cannot be read now is
  // left alone and the change refused, and one that did not load exactly
  // as written is first kept beside the new one (kFile + ".bad"). A list of
  // more than kMaxPaths, or one whose file would reach kMaxFileBytes, is
  // refused. On any refusal both stay as they were, the reason goes to the
  // log and the answer is kExclusionFailed.
  std::expected<std::vector<std::string>, std::string> set(std::string_view path, bool excluded);
  // The hidden paths in component order, as UTF-8 text.
  std::vector<std::string> list() const;
  // Whether `path` is hidden: a hidden path equals it, holds it or lies in it.
  bool excludes(std::string_view path) const;
  // The bound file; none until configure.
  std::optional<std::filesystem::path> file() const;

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace suggestion_preferences
