// The only client of the AI service: one operation becomes one HTTPS POST
// with a JSON body, and the reply becomes the flow's record or a short error
// code. Nothing survives a call: configuration, token and connection are
// made afresh each time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/metadata.h"
#include "ai/records.h"
#include "ai/review.h"

namespace ai::provider {

inline constexpr int kPromptVersion = 12;
inline constexpr std::size_t kMaxRequestBytes = 256'000;
inline constexpr std::size_t kMaxReplyBytes = 128'000;
inline constexpr std::size_t kMaxTokenBytes = 4096;

// The bearer token for one call, or none.
using TokenSource = std::function<std::optional<std::string>()>;

// "$XDG_CONFIG_HOME/quillmere/ai-token" (else ~/.config/...); empty when
// neither folder is known.
std::string default_token_path();
// The token in `path`: a regular file of ours that nobody else may read or
// write, at most 4 KiB, without control characters (one final line ending
// is dropped). Anything else counts as no token.
std::optional<std::string> read_token(const std::string& path);

// Where and how the client talks. The defaults are the program's own; tests
// hand in their endpoint, CA, token and shorter limits.
struct Settings {
  // The endpoint as built in (QUILLMERE_AI_ENDPOINT).
  static const char* const kBuiltEndpoint;

  std::string endpoint = kBuiltEndpoint;
  TokenSource token = [] { return read_token(default_token_path()); };
  std::string ca_file;
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds head_limit{95'000};
  std::chrono::milliseconds body_limit{95'000};
};

// "cloudflare:" endpoint ":" profile ":" effort: answers given under other
// settings are never reused.
std::string identity(const Settings& settings);
std::string identity();

namespace rank {
struct Ranked {
  std::vector<std::uint64_t> ids;
  friend bool operator==(const Ranked&, const Ranked&) = default;
};
}  // namespace rank

namespace cloud {

inline constexpr const char* kProfile = "openai-luna";
inline constexpr const char* kEffort = "low";

struct Config {
  std::string endpoint;  // validated, normalised
  std::string token;
  std::string profile = kProfile;
  std::string effort = kEffort;
};

// The endpoint normalised, or "ai_unavailable": https, a host's root only,
// no user name, password, query or fragment.
std::expected<std::string, std::string> endpoint(const std::string& text);
std::expected<Config, std::string> config(const Settings& settings);

// One exchange; the reply's "result" (null when absent), still to be read.
std::expected<nlohmann::json, std::string> send(const Settings& settings, const std::string& operation,
                                                const Json& metadata, const std::string& lang);

std::expected<std::vector<Answer>, std::string> answers(const Settings& settings,
                                                        const std::string& operation,
                                                        const Json& metadata,
                                                        const std::string& lang);
std::expected<rank::Ranked, std::string> call_rank(const Settings& settings, const Json& metadata);

}  // namespace cloud

std::expected<rank::Ranked, std::string> rank_candidates(
    const Settings& settings, const std::vector<review::ReviewCandidate>& candidates);
std::expected<std::vector<review::ReviewAnswer>, std::string> describe(
    const Settings& settings, const std::vector<review::ReviewCandidate>& candidates,
    const std::string& lang);
std::expected<std::vector<Answer>, std::string> explain(const Settings& settings,
                                                        const metadata::Metadata& metadata,
                                                        const std::string& lang);

}  // namespace ai::provider
