/*
 * Talks to the AI service over HTTPS. It checks the configured endpoint, reads the bearer token,
 * builds a JSON body with sorted keys, and posts it to "v1/<operation>", then checks the reply's
 * profile and prompt version before handing back its "result". Transport failures map to codes by
 * the stage at which they happened, and an error reply keeps its own code only when that code is
 * on a short list. explain, describe and rank_candidates all go through send and then read the
 * result as a list of answers or of ranked ids.
 */
#include "ai/provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "ai/codes.h"
#include "http/http.h"
#include "util/data_home.h"
#include "util/file.h"
#include "util/uuid.h"

#ifndef QUILLMERE_AI_ENDPOINT
#define QUILLMERE_AI_ENDPOINT ""
#endif

namespace ai::provider {

const char* const Settings::kBuiltEndpoint = QUILLMERE_AI_ENDPOINT;

namespace {

using namespace codes;

// Codes the service may hand back as they are; anything else is its fault.
std::string mapped_service_error(const nlohmann::json& body) {
  // A body that is not an object, a missing or non-string "error", and any code outside this list
  // all become kProviderFailed.
  static constexpr std::string_view kPassed[] = {"ai_busy", "ai_timeout", "ai_unavailable",
                                                 "ai_rate_limited", "ai_invalid_response"};
  if (body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_string()) {
      const auto& code = it->get_ref<const std::string&>();
      for (auto passed : kPassed)
        if (code == passed) return code;
    }
  }
  return std::string(kProviderFailed);
}

std::string failure_code(http::Stage stage) {
  switch (stage) {
    case http::Stage::Setup: return std::string(kUnavailable);
    case http::Stage::RequestTooLarge: return std::string(kInvalidRequest);
    case http::Stage::TimedOutBeforeHeaders: return std::string(kTimeout);
    case http::Stage::Sending:
    case http::Stage::Body: return std::string(kProviderFailed);
    case http::Stage::ReplyTooLarge: return std::string(kInvalidResponse);
  }
  // This is reached only for a stage value outside the enumerators, which is also treated as a
  // provider failure.
  return std::string(kProviderFailed);
}

// A record's field list as an object of exactly these keys, or an array of
// their values in order.
std::expected<std::vector<const nlohmann::json*>, std::string> record_fields(
    const nlohmann::json& value, std::initializer_list<std::string_view> names) {
  // An object must hold exactly these keys, with no extras, and its values come back in the order
  // of `names`. An array is taken by position, but only when its length matches. For example,
  // {"answers":[...]} and [[...]] give the same list.
  std::vector<const nlohmann::json*> out;
  if (value.is_object()) {
    if (value.size() != names.size()) return error(kInvalidResponse);
    for (auto name : names) {
      auto it = value.find(std::string(name));
      if (it == value.end()) return error(kInvalidResponse);
      out.push_back(&*it);
    }
    return out;
  }
  if (value.is_array() && value.size() == names.size()) {
    for (const auto& element : value) out.push_back(&element);
    return out;
  }
  return error(kInvalidResponse);
}

std::expected<std::vector<Answer>, std::string> read_answers(const nlohmann::json& result) {
  auto fields = record_fields(result, {"answers"});
  if (!fields) return std::unexpected(fields.error());
  const nlohmann::json& list = *fields->front();
  if (!list.is_array()) return error(kInvalidResponse);
  std::vector<Answer> out;
  out.reserve(list.size());
  // A single element that read_answer rejects fails the whole reply, so a partly valid list yields
  // no answers.
  for (const auto& element : list) {
    auto answer = read_answer(element);
    if (!answer) return error(kInvalidResponse);
    out.push_back(std::move(*answer));
  }
  return out;
}

std::expected<rank::Ranked, std::string> read_ranked(const nlohmann::json& result) {
  auto fields = record_fields(result, {"ids"});
  if (!fields) return std::unexpected(fields.error());
  const nlohmann::json& list = *fields->front();
  if (!list.is_array()) return error(kInvalidResponse);
  rank::Ranked out;
  out.ids.reserve(list.size());
  for (const auto& element : list) {
    // Only unsigned integers pass, so a negative id or a fractional one such as 2.5 rejects the
    // whole list.
    if (!element.is_number_unsigned()) return error(kInvalidResponse);
    out.ids.push_back(element.get<std::uint64_t>());
  }
  return out;
}

}  // namespace

std::string default_token_path() {
  auto config = util::user_config_dir();
  // With no user config folder, the path is empty, and read_token takes an empty path as no token.
  if (!config) return {};
  return *config + "/quillmere/ai-token";
}

std::optional<std::string> read_token(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a FIFO. The checks below run fstat on the opened
  // descriptor, so they judge the same file that is read.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(kMaxTokenBytes)) {
    return std::nullopt;
  }
  // The read is bounded again because the file may grow after fstat.
  auto text = util::read_all(fd.get(), kMaxTokenBytes);
  if (!text) return std::nullopt;
  std::string token = std::move(*text);
  // The line ending an editor or `echo` leaves is not part of the token.
  if (token.ends_with('\n')) token.pop_back();
  // One "\n" is removed and then one "\r", so "abc\r\n" gives "abc". Any control character left,
  // such as an inner line break, rejects the token.
  if (token.ends_with('\r')) token.pop_back();
  if (token.empty()) return std::nullopt;
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return token;
}

std::string identity(const Settings& settings) {
  // The endpoint, profile and effort all enter the identity, so changing any of them yields a
  // different provider identity for the cache key.
  return std::string("cloudflare:") + settings.endpoint + ":" + cloud::kProfile + ":" + cloud::kEffort;
}

std::string identity() { return identity(Settings{}); }

namespace cloud {

// The endpoint must be https with a non-empty host, no user or password, no query or fragment, and
// a path that is empty or "/". The parser's whole text is returned.
std::expected<std::string, std::string> endpoint(const std::string& text) {
  // The URL parser drops an empty query or fragment; a bare "?" or "#" still
  // counts as one. White space or control characters have no place here.
  for (unsigned char c : text)
    if (c == '?' || c == '#' || c <= 0x20 || c == 0x7f || c == '\\') return error(kUnavailable);
  auto url = http::parse_url(text);
  if (!url) return error(kUnavailable);
  const auto& path = url->path;
  if (url->scheme != "https" || !url->host || url->host->empty() || url->user || url->password ||
      url->query || url->fragment || (path && *path != "/" && !path->empty())) {
    return error(kUnavailable);
  }
  return std::move(url->whole);
}

std::expected<Config, std::string> config(const Settings& settings) {
  auto base = endpoint(settings.endpoint);
  if (!base) return std::unexpected(base.error());
  // The token comes from the settings' callback; without a callback, or when it gives no token,
  // the service counts as unavailable.
  std::optional<std::string> token = settings.token ? settings.token() : std::nullopt;
  if (!token) return error(kUnavailable);
  return Config{*base, std::move(*token)};
}

std::expected<nlohmann::json, std::string> send(const Settings& settings, const std::string& operation,
                                                const Json& metadata, const std::string& lang) {
  auto cfg = config(settings);
  if (!cfg) return std::unexpected(cfg.error());

  // nlohmann::json keeps object keys in byte order, at every depth.
  std::string body;
  try {
    // The metadata is round-tripped through its text into an nlohmann object. Any exception while
    // building or dumping, such as from invalid UTF-8, counts as an invalid request.
    const nlohmann::json sorted = {{"effort", cfg->effort},
                                   {"lang", lang},
                                   {"metadata", nlohmann::json::parse(metadata.dump())},
                                   {"profile", cfg->profile},
                                   {"version", kPromptVersion}};
    body = sorted.dump();
  } catch (const std::exception&) {
    return error(kInvalidRequest);
  }
  // The size is checked here, before a token is spent on a connection, as well as by the HTTP
  // layer through max_request_bytes.
  if (body.size() > kMaxRequestBytes) return error(kInvalidRequest);

  auto target = http::parse_url(cfg->endpoint, "v1/" + operation);
  if (!target) return error(kUnavailable);

  // Each call gets a fresh request id; failing to make one counts as unavailable.
  auto request_id = util::uuid_v4();
  if (!request_id) return error(kUnavailable);
  http::Request request;
  request.url = std::move(target->whole);
  request.user_agent = "Quillmere/" QUILLMERE_VERSION;
  request.headers = {{"authorization", "Bearer " + cfg->token},
                     {"content-type", "application/json"},
                     {"x-request-id", *request_id}};
  request.ca_file = settings.ca_file;
  request.connect_limit = settings.connect_limit;
  request.headers_limit = settings.head_limit;
  request.body_limit = settings.body_limit;
  request.max_request_bytes = kMaxRequestBytes;
  request.max_reply_bytes = kMaxReplyBytes;

  auto reply = http::post(request, body, "application/json");
  if (!reply) return std::unexpected(failure_code(reply.error().stage));

  // Parsing without exceptions means a body that is not JSON is an invalid response even under an
  // error status, so mapped_service_error only ever sees parsed JSON.
  nlohmann::json parsed = nlohmann::json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded()) return error(kInvalidResponse);
  if (reply->status < 200 || reply->status > 299) return std::unexpected(mapped_service_error(parsed));
  if (!parsed.is_object()) return error(kInvalidResponse);
  auto profile = parsed.find("profile");
  if (profile == parsed.end() || !profile->is_string() ||
      profile->get_ref<const std::string&>() != cfg->profile) {
    return error(kInvalidResponse);
  }
  auto version = parsed.find("prompt_version");
  // The version must be stored as an integer; 1.0 is rejected even when kPromptVersion is 1.
  if (version == parsed.end() || !version->is_number_integer() || version->is_number_float() ||
      version->get<std::int64_t>() != kPromptVersion) {
    return error(kInvalidResponse);
  }
  auto result = parsed.find("result");
  // A missing result becomes null, which record_fields rejects as neither object nor array, so
  // read_answers and read_ranked report an invalid response.
  if (result == parsed.end()) return nlohmann::json(nullptr);
  return std::move(*result);
}

std::expected<std::vector<Answer>, std::string> answers(const Settings& settings,
                                                        const std::string& operation,
                                                        const Json& metadata,
                                                        const std::string& lang) {
  auto result = send(settings, operation, metadata, lang);
  if (!result) return std::unexpected(std::move(result.error()));
  return read_answers(*result);
}

std::expected<rank::Ranked, std::string> call_rank(const Settings& settings, const Json& metadata) {
  // Ranking always asks in "en", whatever the user's language.
  auto result = send(settings, "rank", metadata, "en");
  if (!result) return std::unexpected(std::move(result.error()));
  return read_ranked(*result);
}

}  // namespace cloud

std::expected<rank::Ranked, std::string> rank_candidates(
    const Settings& settings, const std::vector<review::ReviewCandidate>& candidates) {
  // Nothing to rank asks nothing, not even for the token.
  if (candidates.empty()) return rank::Ranked{};
  return cloud::call_rank(settings, Json(review::briefs(candidates)));
}

std::expected<std::vector<review::ReviewAnswer>, std::string> describe(
    const Settings& settings, const std::vector<review::ReviewCandidate>& candidates,
    const std::string& lang) {
  return cloud::answers(settings, "review", Json(review::details(candidates)), lang);
}

std::expected<std::vector<Answer>, std::string> explain(const Settings& settings,
                                                        const metadata::Metadata& metadata,
                                                        const std::string& lang) {
  return cloud::answers(settings, "explain", Json(metadata), lang);
}

}  // namespace ai::provider
