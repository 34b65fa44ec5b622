// The paths the user hid from AI suggestions, kept in
// "excluded-suggestions.json" in the application-data folder.
#pragma once

#include <atomic>
#include <chrono>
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
// Every call takes the one mutex for a short while and releases it before
// returning; nothing waits while holding it. `set` waits for the file's own
// lock without it, so reading the list never waits for a change of the file.
class Preferences {
 public:
  static constexpr const char* kFile = "excluded-suggestions.json";
  static constexpr std::size_t kMaxPaths = 5000;
  // A file of this size or more is not read.
  static constexpr std::uintmax_t kMaxFileBytes = 1'000'000;
  static constexpr std::chrono::seconds kRetryEvery{1};

  Preferences() = default;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Binds the list to kFile in `folder` and loads it; a missing, oversized
  // or malformed file loads as an empty list, and an element that is no
  // string, relative or has ".." is dropped, as is every path past the
  // first kMaxPaths. Whatever was set before is replaced. So does a file
  // that cannot be read now, and one not read within util::kSmallFileLimit
  // is logged. Never fails, never writes.
  void configure(const std::filesystem::path& folder);
  // Hides (`excluded`) or shows again `path`, an absolute path without "..",
  // and answers the new list. While bound, the change is applied to the
  // file as it is now, under a lock that every change of every run takes
  // (refused when another change holds it too long: util::kOwnFileLockWait,
  // or when the file does not answer: util::kOwnFileChangeLimit),
  // and the list becomes what was written; a file that cannot be read now is
  // left alone and the change refused, and one that did not load exactly
  // as written is first kept beside the new one (kFile + ".bad"). A list of
  // more than kMaxPaths, or one whose file would reach kMaxFileBytes, is
  // refused. On any refusal both stay as they were, the reason goes to the
  // log and the answer is kExclusionFailed.
  std::expected<std::vector<std::string>, std::string> set(std::string_view path, bool excluded);
  // The hidden paths in component order, as UTF-8 text. While the file
  // could not be read since it was bound (its permissions, a link to a drive
  // not mounted), this and `excludes` read it again, at most once every
  // kRetryEvery, until it reads.
  std::vector<std::string> list() const;
  // Whether `path` is hidden: a hidden path equals it, holds it or lies in it.
  bool excludes(std::string_view path) const;
  // The bound file; none until configure.
  std::optional<std::filesystem::path> file() const;

 private:
  // Reads the file again when it could not be read before and a retry is due.
  void retry_load() const;

  mutable std::mutex mutex_;
  mutable State state_;
  // Numbers the lists that load or are written, in the order the file took
  // them (a change is numbered under the file's lock), so that a change that
  // ends late never puts back an older list than the one held.
  mutable std::uint64_t numbered_ = 0;
  mutable std::uint64_t held_ = 0;
  // When the file could not be read: when it may be read again.
  mutable std::optional<std::chrono::steady_clock::time_point> retry_at_;
  // Set while retry_at_ is, so the usual call sees it without the mutex.
  mutable std::atomic<bool> unread_ = false;
};

}  // namespace suggestion_preferences
