// The records a whole-scan review exchanges with the AI service: a brief of
// every candidate to rank, a detail of each to explain, and the answers.
#pragma once

#include <cstdint>
#include <expected>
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
// the last four around "/…/".
std::string relative_location(std::string_view path, std::string_view home);
// Without control characters, at most 80 characters.
std::string bounded_name(std::string_view name);

std::expected<ReviewAnswer, std::string> read_review_answer(const nlohmann::json& value);

}  // namespace ai::review
