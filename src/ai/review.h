// The records a whole-scan review exchanges with the AI service: a brief of
// every candidate to rank, a detail of each to explain, and the answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/metadata.h"
#include "ai/records.h"

namespace ai::review {

struct ReviewBrief {
  metadata::Environment environment;
  std::uint64_t i = 0;
  std::string location;  // relative_location: never the full path
  std::uint64_t size = 0;
  std::string kind;
  bool vcs = false;
  std::optional<std::string> known_type;  // written as null when absent
  std::optional<std::string> managed_by;  // key left out when absent
  std::optional<std::string> opened;      // key left out when absent

  friend bool operator==(const ReviewBrief&, const ReviewBrief&) = default;
};

struct ReviewChild {
  std::string name;  // through bounded_name
  std::uint64_t size = 0;
  std::string kind;

  friend bool operator==(const ReviewChild&, const ReviewChild&) = default;
};

struct ReviewDetail : ReviewBrief {
  std::vector<ReviewChild> largest_children;  // at most 8, in snapshot order
  std::uint64_t other_bytes = 0;
  std::uint64_t other_file_count = 0;

  friend bool operator==(const ReviewDetail&, const ReviewDetail&) = default;
};

// Never written: what one candidate of a review carries.
struct ReviewCandidate {
  Item item;
  ReviewBrief brief;
  ReviewDetail detail;
};

// Read like ai::Answer and turned into one.
using ReviewAnswer = Answer;

// Compact, fields in declared order.
void to_json(Json& j, const ReviewBrief& brief);
void to_json(Json& j, const ReviewChild& child);
void to_json(Json& j, const ReviewDetail& detail);

std::vector<ReviewBrief> briefs(const std::vector<ReviewCandidate>& candidates);
std::vector<ReviewDetail> details(const std::vector<ReviewCandidate>& candidates);

// "~/" and the names below the home folder, else "/" and the names with
// user, drive and server names masked; 6 names or more keep the first and
// the last four around "/…/". Each name as ai::sent_name gives it, `login`
// hidden.
std::string relative_location(std::string_view path, std::string_view home,
                              std::string_view login);
// Without control characters, at most 80 characters.
std::string bounded_name(std::string_view name);

std::expected<ReviewAnswer, std::string> read_review_answer(const nlohmann::json& value);

// Whether a path may be suggested at all: not excluded, and either
// accepted by the trash check or managed by an application that removes it.
using Suggestible = std::function<bool(const std::string& path_text)>;

// The review candidates of a snapshot (its root's name is the full path):
// the selected items fit for a review, plus large files and folders in the
// home tree and managed games' top folders; at most 80, the rule-bearing
// and largest kept, ordered by size then path, numbered from 0. The user's
// `login` name is hidden in the locations and names they send.
std::vector<ReviewCandidate> candidates(const disk::TreeSnapshot& root, const std::string& home,
                                        std::string_view login, const fs::FileSystem& file_system,
                                        std::vector<Item> selected,
                                        const Suggestible& suggestible);

inline constexpr std::size_t kMaxRanked = 24;
inline constexpr std::size_t kMaxSuggestions = 20;
inline constexpr std::uint64_t kGuidedMinBytes = 1ull << 30;
// Rules whose removal the user interface guides itself.
bool is_guided_rule(std::string_view rule);

// Either path lies in the other, whole components compared; equal paths do.
bool paths_overlap(std::string_view a, std::string_view b);

// The candidates `is_excluded` does not report, in their order.
std::vector<ReviewCandidate> without_excluded(
    std::vector<ReviewCandidate> candidates,
    const std::function<bool(const std::string& path_text)>& is_excluded);

// The ranked ids back to copies of candidates (by their number, not their
// place), version-controlled ones left out; "ai_invalid_response" for more
// than 24 ids, a repeated id or an unknown one.
std::expected<std::vector<ReviewCandidate>, std::string> ranked_candidates(
    const std::vector<ReviewCandidate>& candidates, const std::vector<std::uint64_t>& ids);

// What a review asked: the candidates' paths and details, the language and
// the service identity, hashed to 64 hex digits.
std::string fingerprint(const std::vector<ReviewCandidate>& candidates, const std::string& lang,
                        const std::string& identity);

// The service's answers as suggestions, at most 20, none overlapping another
// and none the service classes as system, unknown or version control data,
// largest first; any malformed answer among those looked at fails the
// whole reply with "ai_invalid_response".
std::expected<std::vector<Item>, std::string> finalize(std::vector<ReviewCandidate> ranked,
                                                       std::vector<ReviewAnswer> answers);
// The suggestions plus every candidate of 1 GiB or more under a guided rule
// that overlaps none of them, largest first.
std::vector<Item> with_guided(std::vector<Item> suggestions,
                              const std::vector<ReviewCandidate>& candidates);
// Larger input size first; equal sizes by path bytes.
void sort_suggestions(std::vector<Item>& items);

}  // namespace ai::review
