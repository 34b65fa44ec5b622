/*
 * Carries a whole-scan review from candidates to suggestions. Briefs and details are copied out of
 * the candidates and written as JSON, and locations are shortened and masked on the way. Ranked
 * ids are mapped back to candidates by ranked_candidates. finalize then turns checked answers into
 * at most kMaxSuggestions non-overlapping rows, and with_guided adds large guided-rule candidates.
 * Both finalize and with_guided end with sort_suggestions, so the output keeps one size-then-path
 * order. fingerprint hashes a review's paths, details, language and identity into one digest.
 */
#include "ai/review.h"

#include <algorithm>
#include <set>

#include "ai/codes.h"
#include "ai/engine.h"

#include "ai/classify.h"
#include "ai/privacy.h"
#include "util/digest.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace ai::review {

namespace {

// Shared by both writers, so a detail starts with exactly the brief's keys in the brief's order
// before adding its own three.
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

// A location with more than five names keeps the first name, an ellipsis and the last four.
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

std::string relative_location(std::string_view path, std::string_view home,
                              std::string_view login) {
  // home must be non-empty, otherwise every path takes the masked "/" branch.
  const bool inside = !home.empty() && util::path_starts_with(path, home);
  std::string root = inside ? "~/" : "/";
  std::vector<std::string> names;
  if (inside) {
    auto parts = util::path_components(path);
    auto skip = util::path_components(home).size();
    // Skips as many leading components as the home folder has, so a path equal to home yields "~/"
    // alone. "." and ".." are never sent.
    for (std::size_t k = skip; k < parts.size(); ++k) {
      if (parts[k] == "." || parts[k] == "..") continue;
      names.push_back(sent_name(util::utf8_lossy(parts[k]), login));
    }
  } else {
    // Outside the home folder the same pass as every location text hides
    // user, drive and server names before the pieces become names.
    auto pieces = masked_pieces(util::utf8_lossy(path), login);
    for (auto& piece : pieces)
      if (!piece.empty() && piece != "." && piece != "..") names.push_back(std::move(piece));
  }
  // Example: ~/a/b/c/d/e/f has six names and becomes "~/a/…/c/d/e/f". Five names stay whole.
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

bool is_guided_rule(std::string_view rule) {
  static constexpr std::string_view kGuided[] = {"archives", "simulator", "dockerDisk",
                                                 "simulatorDevice", "androidEmulatorData"};
  // An exact, case-sensitive match against these five names only.
  return std::find(std::begin(kGuided), std::end(kGuided), rule) != std::end(kGuided);
}

bool paths_overlap(std::string_view a, std::string_view b) {
  return util::path_starts_with(a, b) || util::path_starts_with(b, a);
}

std::vector<ReviewCandidate> without_excluded(
    std::vector<ReviewCandidate> candidates,
    const std::function<bool(const std::string& path_text)>& is_excluded) {
  // An empty function excludes nothing. erase_if keeps the survivors' order.
  if (!is_excluded) return candidates;
  std::erase_if(candidates, [&](const ReviewCandidate& c) { return is_excluded(c.item.path); });
  return candidates;
}

std::expected<std::vector<ReviewCandidate>, std::string> ranked_candidates(
    const std::vector<ReviewCandidate>& candidates, const std::vector<std::uint64_t>& ids) {
  const auto invalid = codes::error(codes::kInvalidResponse);
  if (ids.size() > kMaxRanked) return invalid;
  std::vector<ReviewCandidate> out;
  for (std::size_t n = 0; n < ids.size(); ++n) {
    // A linear search over the earlier ids. That stays cheap because at most 24 ids get this far.
    // Example: [3,3] fails on the second id.
    if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n), ids[n]) !=
        ids.begin() + static_cast<std::ptrdiff_t>(n)) {
      return invalid;
    }
    // Looked up by candidate number, not list position, so ids may come in any order.
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [&](const ReviewCandidate& c) { return c.brief.i == ids[n]; });
    if (it == candidates.end()) return invalid;
    out.push_back(*it);
  }
  // Version-controlled candidates are removed only after every id has been checked. A repeated or
  // unknown id still fails even if it names one.
  std::erase_if(out, [](const ReviewCandidate& c) { return c.brief.vcs; });
  return out;
}

std::string fingerprint(const std::vector<ReviewCandidate>& candidates, const std::string& lang,
                        const std::string& identity) {
  Json list = Json::array();
  // Each entry pairs the path with its detail in candidate order. Reordering the candidates or
  // changing any detail field gives a different hash.
  for (const auto& c : candidates) list.push_back(Json::array({c.item.path, c.detail}));
  // Paths and names are valid UTF-8 already; a stray byte is replaced
  // rather than failing the review.
  const std::string text =
      Json::array({12, 1, lang, identity, std::move(list)}).dump(-1, ' ', false, Json::error_handler_t::replace);
  return util::sha256_hex(text);
}

void sort_suggestions(std::vector<Item>& items) {
  // stable_sort sorts by size descending, then path by byte order. Example: (5,b),(9,c),(9,a)
  // becomes (9,a),(9,c),(5,b).
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.input.size != b.input.size) return a.input.size > b.input.size;
    return a.path < b.path;
  });
}

std::expected<std::vector<Item>, std::string> finalize(std::vector<ReviewCandidate> ranked,
                                                       std::vector<ReviewAnswer> answers) {
  const auto invalid = codes::error(codes::kInvalidResponse);
  // More answers than ranked candidates, or two answers with the same i (the set shrinks), fail
  // the whole reply before any row is built.
  if (answers.size() > ranked.size()) return invalid;
  std::set<std::uint64_t> indices;
  for (const auto& a : answers) indices.insert(a.i);
  if (indices.size() != answers.size()) return invalid;
  std::vector<Item> accepted;
  for (auto& answer : answers) {
    auto it = std::find_if(ranked.begin(), ranked.end(),
                           [&](const ReviewCandidate& c) { return c.brief.i == answer.i; });
    if (it == ranked.end()) return invalid;
    Answer checked{answer.i, std::move(answer.what), std::move(answer.category),
                   std::move(answer.remove_in)};
    // Each answer is checked by validate against its own candidate's input alone. One rejection
    // fails the reply.
    if (!validate({it->item.input}, {checked})) return invalid;
    // Answers in these categories, or for version-controlled candidates, are skipped silently, not
    // treated as errors.
    if (it->brief.vcs || checked.category == "vcs" || checked.category == "system" ||
        checked.category == "unknown") {
      continue;
    }
    Item suggestion = it->item;
    // Overlap is checked against rows already accepted, so answer order decides. Example: answers
    // for /a then /a/b keep /a and drop /a/b.
    if (std::any_of(accepted.begin(), accepted.end(),
                    [&](const Item& a) { return paths_overlap(a.path, suggestion.path); })) {
      continue;
    }
    suggestion.answer = std::move(checked);
    suggestion.source = "ai";
    accepted.push_back(std::move(suggestion));
    // Answers after the twentieth accepted row are never looked at, so a malformed one there
    // cannot fail the reply.
    if (accepted.size() == kMaxSuggestions) break;
  }
  sort_suggestions(accepted);
  return accepted;
}

std::vector<Item> with_guided(std::vector<Item> suggestions,
                              const std::vector<ReviewCandidate>& candidates) {
  for (const auto& c : candidates) {
    // The size test is inclusive: a candidate of exactly 2^30 bytes qualifies.
    if (!c.item.rule || !is_guided_rule(*c.item.rule) || c.item.input.size < kGuidedMinBytes) continue;
    // Compared against the growing list, so two overlapping guided candidates add only the first
    // in candidate order.
    if (std::any_of(suggestions.begin(), suggestions.end(),
                    [&](const Item& s) { return paths_overlap(s.path, c.item.path); })) {
      continue;
    }
    // The candidate's row is added unchanged. It carries no AI answer, and its source is whatever
    // the candidate already had.
    suggestions.push_back(c.item);
  }
  sort_suggestions(suggestions);
  return suggestions;
}

}  // namespace ai::review
