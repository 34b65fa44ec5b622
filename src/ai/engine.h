// The shared state of the AI assistant: the answer cache with its file, the
// memo of the last review, and the locks that order AI calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/metadata.h"
#include "ai/provider.h"
#include "ai/records.h"
#include "ai/review.h"

namespace ai {

inline constexpr std::size_t kMaxCachedAnswers = 256;
inline constexpr std::uint64_t kFreshSeconds = 2'592'000;  // 30 days
inline constexpr std::uintmax_t kMaxCacheFileBytes = 2'000'000;

struct Cached {
  Answer answer;
  std::uint64_t at = 0;  // seconds since the epoch when stored

  friend bool operator==(const Cached&, const Cached&) = default;
};

class InferenceSlots;

// One running AI call; gives its slot back when it ends, on every path.
class InferenceSlot {
 public:
  InferenceSlot(InferenceSlot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  InferenceSlot& operator=(InferenceSlot&&) = delete;
  InferenceSlot(const InferenceSlot&) = delete;
  ~InferenceSlot();

 private:
  friend class InferenceSlots;
  explicit InferenceSlot(InferenceSlots& owner) : owner_(&owner) {}
  InferenceSlots* owner_;
};

// At most three AI calls at once; a further caller waits for a slot.
class InferenceSlots {
 public:
  static constexpr unsigned kSlots = 3;
  InferenceSlot acquire();
  unsigned in_use() const;

 private:
  friend class InferenceSlot;
  void release();
  mutable std::mutex mutex_;
  unsigned count_ = 0;
  std::condition_variable freed_;
};

// Whole seconds since the epoch; 0 before it.
std::uint64_t now();
bool is_fresh(const Cached& entry, std::uint64_t now);

// The 14 answer languages, exactly as written.
bool is_language(std::string_view code);
// Each input answered once, by a well-formed answer; else "ai_invalid_response".
std::expected<void, std::string> validate(const std::vector<Input>& inputs,
                                          const std::vector<Answer>& answers);
// Whether the built-in AI service endpoint can be addressed at all.
bool available();

// The item key: its path, its input (index set to 0), the language and the
// provider identity, hashed. Empty when the text cannot be built.
std::string key(const Item& item, const std::string& lang, const std::string& identity);
std::string key(const Item& item, const std::string& lang);
// The explanation key: the item key and the item's metadata, hashed.
std::string explanation_key(const std::string& item_key, const metadata::Metadata& metadata);

class Engine {
 public:
  static constexpr const char* kCacheFile = "ai-answers-v1.json";
  using IsExcluded = std::function<bool(const std::string& path_text)>;

  // Tests hand in their own service settings; the program uses the built-in ones.
  explicit Engine(provider::Settings settings = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Binds the cache to kCacheFile in `folder` and loads what is fresh there.
  // Never fails; the cache stays in memory only until this is called.
  void set_cache_dir(const std::filesystem::path& folder);
  // The bound file; none until set_cache_dir.
  std::optional<std::filesystem::path> cache_file() const;
  // Writes the whole cache to the bound file (owner-only, flushed, renamed
  // into place); without a file, or on any failure, nothing changes on disk.
  void persist();
  // Drops the oldest entries down to kMaxCachedAnswers.
  void trim_cache();
  // Empties the cache, the review memo and the file; "ai_busy" while an AI
  // call runs.
  std::expected<void, std::string> forget();

  // "What is this?" for one item: the fresh cached answer, else one call.
  std::expected<ResultSet, std::string> explain(Item item, metadata::Metadata metadata,
                                                const Request& request);
  // Fresh cached answers attached to candidates; never calls the service.
  std::expected<ResultSet, std::string> resolve(std::vector<Item> items, const Request& request);
  // The whole-scan review: rank, describe, then suggestions.
  std::expected<ResultSet, std::string> review(std::vector<review::ReviewCandidate> candidates,
                                               const Request& request,
                                               const IsExcluded& is_excluded);

  bool available() const;
  // AI calls holding a slot now.
  unsigned calls_running() const { return slots_.in_use(); }
  std::string identity() const { return provider::identity(settings_); }
  const provider::Settings& settings() const { return settings_; }
  // A copy of the cache, for inspection.
  std::map<std::string, Cached> cached() const;

 private:
  provider::Settings settings_;
  struct {
    mutable std::mutex mutex;
    std::map<std::string, Cached> entries;
  } cache_;
  struct {
    mutable std::mutex mutex;
    std::optional<std::filesystem::path> path;
  } file_;
  struct {
    std::mutex mutex;
    std::optional<std::pair<std::string, std::vector<Item>>> memo;
  } last_review_;
  // AI calls hold it shared, a clear exclusive; both only ever try it.
  std::shared_mutex clearing_;
  InferenceSlots slots_;
  std::mutex reviewing_;
  std::mutex saving_;
};

}  // namespace ai
