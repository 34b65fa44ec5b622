#include "ai/review.h"

#include "ai/classify.h"
#include "ai/privacy.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai::review {

namespace {

void write_brief_fields(Json& j, const ReviewBrief& b) {
  j["environment"] = b.environment;
  j["i"] = b.i;
  j["location"] = b.location;
  j["size"] = b.size;
  j["kind"] = b.kind;
  j["vcs"] = b.vcs;
  j["known_type"] = b.known_type ? Json(*b.known_type) : Json(nullptr);
  if (b.managed_by) j["managed_by"] = *b.managed_by;
  if (b.opened) j["opened"] = *b.opened;
}

constexpr std::size_t kMaxWholeNames = 5;
constexpr std::size_t kLastNames = 4;

}  // namespace

void to_json(Json& j, const ReviewBrief& brief) {
  j = Json::object();
  write_brief_fields(j, brief);
}

void to_json(Json& j, const ReviewChild& child) {
  j = Json::object();
  j["name"] = child.name;
  j["size"] = child.size;
  j["kind"] = child.kind;
}

void to_json(Json& j, const ReviewDetail& detail) {
  j = Json::object();
  write_brief_fields(j, detail);
  j["largest_children"] = detail.largest_children;
  j["other_bytes"] = detail.other_bytes;
  j["other_file_count"] = detail.other_file_count;
}

std::vector<ReviewBrief> briefs(const std::vector<ReviewCandidate>& candidates) {
  std::vector<ReviewBrief> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.brief);
  return out;
}

std::vector<ReviewDetail> details(const std::vector<ReviewCandidate>& candidates) {
  std::vector<ReviewDetail> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.detail);
  return out;
}

std::string bounded_name(std::string_view name) { return bounded_text(name); }

std::string relative_location(std::string_view path, std::string_view home) {
  const bool inside = !home.empty() && util::path_starts_with(path, home);
  std::string root = inside ? "~/" : "/";
  std::vector<std::string> names;
  if (inside) {
    auto parts = util::path_components(path);
    auto skip = util::path_components(home).size();
    for (std::size_t k = skip; k < parts.size(); ++k) {
      if (parts[k] == "." || parts[k] == "..") continue;
      names.push_back(bounded_name(util::utf8_lossy(parts[k])));
    }
  } else {
    // Outside the home folder the same pass as every location text hides
    // user, drive and server names before the pieces become names.
    auto pieces = split_pieces(util::utf8_lossy(path));
    mask_pieces(pieces);
    for (auto& piece : pieces)
      if (!piece.empty() && piece != "." && piece != "..") names.push_back(std::move(piece));
  }
  if (names.size() > kMaxWholeNames) {
    std::vector<std::string> shortened{names.front()};
    shortened.push_back("\u2026");
    shortened.insert(shortened.end(), names.end() - kLastNames, names.end());
    names = std::move(shortened);
  }
  std::string out = root;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += '/';
    out += names[k];
  }
  return out;
}

std::expected<ReviewAnswer, std::string> read_review_answer(const nlohmann::json& value) {
  return read_answer(value);
}

}  // namespace ai::review
