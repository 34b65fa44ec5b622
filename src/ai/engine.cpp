/*
 * Checks, caches and saves AI answers about disk items, and gates the calls that reach the
 * provider. Answers sit in an in-memory map under SHA-256 keys built from the item, language and
 * provider identity; persist writes that map to one file after each new explanation and after
 * forget. explain and review take a shared hold on clearing_ and an InferenceSlot before calling
 * the provider, so forget answers busy while one runs, and the slot count bounds concurrent calls.
 * explain and resolve pass each answer through validate before returning it, and review memoises
 * its last result by fingerprint.
 */
#include "ai/engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "ai/codes.h"
#include "util/digest.h"
#include "util/file.h"

namespace ai {

namespace {

using namespace codes;

// is_language compares whole codes, so "pt" or "zh" alone are refused.
constexpr std::array<std::string_view, 14> kLanguages = {
    "en", "de", "es", "fr", "it", "ja", "ko", "pl", "ru", "tr", "uk", "ar", "pt-BR", "zh-Hans"};
constexpr std::array<std::string_view, 9> kCategories = {
    "vm", "vcs", "user", "cache", "build", "system", "unknown", "download", "app_data"};
// These limits count Unicode scalar values, not bytes.
constexpr std::size_t kMaxWhatChars = 500;
constexpr std::size_t kMaxRemoveInChars = 200;
// A cache file nested deeper than this is refused as a whole before the parser descends further.
constexpr std::size_t kMaxFileDepth = 128;

// The Unicode scalar values of valid UTF-8 text (JSON strings always are).
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets the length, and continuation bytes are not checked. The inner loop
    // stops at the end of text, so a cut sequence yields a partial value without reading past it.
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += 1 + extra;
  }
  return out;
}

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(const std::vector<char32_t>& text) {
  return std::any_of(text.begin(), text.end(), is_control);
}

bool fits_text_rules(const Answer& a) {
  const auto what = scalars(a.what);
  const auto remove_in = scalars(a.remove_in);
  // An empty what counts as blank too, since all_of holds on an empty range, so what needs at
  // least one non-space character.
  const bool blank = std::all_of(what.begin(), what.end(), is_white_space);
  return !blank && what.size() <= kMaxWhatChars && !has_control(what) &&
         remove_in.size() <= kMaxRemoveInChars && !has_control(remove_in) &&
         std::find(kCategories.begin(), kCategories.end(), a.category) != kCategories.end();
}

// The JSON text keys hash: compact, fields in record order, UTF-8 as is.
// Throws on text that is not valid UTF-8.
std::string key_text(const Json& value) { return value.dump(); }

// The cache file's entries, or nothing when any part of the file is wrong.
std::optional<std::map<std::string, Cached>> parse_cache_file(const std::string& text) {
  // Keys given twice inside an entry or its answer are a fault; at the top
  // level the later entry wins.
  std::vector<std::vector<std::string>> open_objects;
  struct Refused {};
  // Called by the parser for each event; throwing Refused ends the parse. open_objects keeps the
  // keys seen in each open object, and keys are checked only while more than one object is open,
  // so keys of the top-level object are never tested.
  auto guard = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (static_cast<std::size_t>(depth) > kMaxFileDepth) throw Refused{};
    if (event == E::object_start) open_objects.emplace_back();
    if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == E::key && open_objects.size() > 1) {
      auto& keys = open_objects.back();
      const auto& name = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), name) != keys.end()) throw Refused{};
      keys.push_back(name);
    }
    return true;
  };
  nlohmann::json tree;
  try {
    tree = nlohmann::json::parse(text, guard);
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // The file must be one object of entries. A single entry without an answer, without an unsigned
  // "at", or rejected by read_answer drops every entry.
  if (!tree.is_object()) return std::nullopt;
  std::map<std::string, Cached> out;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    const nlohmann::json& entry = *it;
    if (!entry.is_object()) return std::nullopt;
    auto answer = entry.find("answer");
    auto at = entry.find("at");
    if (answer == entry.end() || at == entry.end() || !at->is_number_unsigned()) return std::nullopt;
    auto read = read_answer(*answer);
    if (!read) return std::nullopt;
    out.emplace(it.key(), Cached{std::move(*read), at->get<std::uint64_t>()});
  }
  return out;
}

// Keys come out in map order. dump can throw on text that is not valid UTF-8, and persist catches
// that.
std::string cache_file_text(const std::map<std::string, Cached>& entries) {
  Json all = Json::object();
  for (const auto& [k, entry] : entries) {
    Json e = Json::object();
    e["answer"] = entry.answer;
    e["at"] = entry.at;
    all[k] = std::move(e);
  }
  return all.dump();
}

}  // namespace

// Gives back the count taken in acquire; a slot without an owner gives back nothing.
InferenceSlot::~InferenceSlot() {
  if (owner_ != nullptr) owner_->release();
}

InferenceSlot InferenceSlots::acquire() {
  std::unique_lock lock(mutex_);
  // Blocks with no timeout until fewer than kSlots are held. The slot returned keeps its count
  // until it is destroyed.
  freed_.wait(lock, [this] { return count_ < kSlots; });
  ++count_;
  return InferenceSlot(*this);
}

void InferenceSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --count_;
  }
  // Notified after the lock is released, so the woken waiter can take it at once.
  freed_.notify_one();
}

unsigned InferenceSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint64_t now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Negative counts clamp to 0 instead of wrapping in the unsigned cast.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool is_fresh(const Cached& entry, std::uint64_t now_seconds) {
  // A clock before the epoch reads 0: everything is fresh then.
  if (now_seconds == 0) return true;
  // An entry stamped in the future has age 0 and stays fresh until the clock passes its time plus
  // kFreshSeconds.
  const std::uint64_t age = entry.at > now_seconds ? 0 : now_seconds - entry.at;
  return age < kFreshSeconds;
}

bool is_language(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::expected<void, std::string> validate(const std::vector<Input>& inputs,
                                          const std::vector<Answer>& answers) {
  // With distinct input indices, these checks make answers a one-to-one match of inputs: equal
  // counts, each answer's i among the inputs, and no i answered twice. Example: inputs 3 and 7
  // with answers 7 and 3 pass, while answers 3 and 3 fail.
  if (inputs.size() != answers.size()) return error(kInvalidResponse);
  for (std::size_t n = 0; n < answers.size(); ++n) {
    const Answer& a = answers[n];
    if (!fits_text_rules(a)) return error(kInvalidResponse);
    if (std::none_of(inputs.begin(), inputs.end(), [&](const Input& in) { return in.i == a.i; })) {
      return error(kInvalidResponse);
    }
    for (std::size_t m = 0; m < answers.size(); ++m)
      if (m != n && answers[m].i == a.i) return error(kInvalidResponse);
  }
  return {};
}

bool available() { return provider::cloud::endpoint(provider::Settings::kBuiltEndpoint).has_value(); }

std::string key(const Item& item, const std::string& lang, const std::string& identity) {
  // The index is zeroed so the key does not depend on where the item sits in a request. The
  // leading 12 is part of the hashed text, so changing it changes every key and leaves old entries
  // unmatched. Text that cannot be dumped gives an empty key, which resolve skips and explain
  // refuses.
  Input input = item.input;
  input.i = 0;
  try {
    return util::sha256_hex(key_text(Json::array({12, item.path, input, lang, identity})));
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string key(const Item& item, const std::string& lang) {
  return key(item, lang, provider::identity());
}

std::string explanation_key(const std::string& item_key, const metadata::Metadata& metadata) {
  try {
    // Built on the item key, so an explanation changes with the item, language and identity as
    // well as the metadata.
    return util::sha256_hex(key_text(Json::array({12, "explain", item_key, metadata})));
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

Engine::Engine(provider::Settings settings) : settings_(std::move(settings)) {}

bool Engine::available() const { return provider::cloud::endpoint(settings_.endpoint).has_value(); }

void Engine::set_cache_dir(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kCacheFile;
  // Read on the main thread at start-up: a FIFO or a device at the path, or
  // a drive that stopped answering, must neither hold it up nor fill
  // memory, so it counts as no cache.
  if (auto text = util::read_own_file(path.string(), kMaxCacheFileBytes)) {
    if (auto entries = parse_cache_file(*text)) {
      // Entries go in key order until kMaxCachedAnswers are kept, and stale ones are dropped
      // without taking a place. The cache is replaced only when the file parsed, but the path is
      // set in every case, so the next persist writes there.
      std::map<std::string, Cached> kept;
      const std::uint64_t t = now();
      for (auto& [k, entry] : *entries) {
        if (kept.size() == kMaxCachedAnswers) break;
        if (is_fresh(entry, t)) kept.emplace(k, std::move(entry));
      }
      std::lock_guard lock(cache_.mutex);
      cache_.entries = std::move(kept);
    }
  }
  std::lock_guard lock(file_.mutex);
  file_.path = path;
}

std::optional<std::filesystem::path> Engine::cache_file() const {
  std::lock_guard lock(file_.mutex);
  return file_.path;
}

std::map<std::string, Cached> Engine::cached() const {
  std::lock_guard lock(cache_.mutex);
  return cache_.entries;
}

void Engine::persist() {
  // saving_ lets one persist write at a time. The path and the text are copied under their own
  // locks, which are released before the write.
  std::lock_guard saving(saving_);
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(file_.mutex);
    path = file_.path;
  }
  // With no cache folder set, or a path with no parent, nothing is saved.
  if (!path || !path->has_parent_path()) return;
  std::string text;
  try {
    std::lock_guard lock(cache_.mutex);
    text = cache_file_text(cache_.entries);
  } catch (const std::exception&) {
    // If the text cannot be dumped, this save is skipped and the memory cache stays as it is.
    return;
  }
  // Flushed before the rename, so a power cut leaves the old file or the
  // new one, never an empty one; only the owner may read it. Within its
  // limit: a cache folder on a drive that stopped answering holds no worker.
  (void)util::write_own_file(path->string(), text, 0600);
}

void Engine::trim_cache() {
  std::lock_guard lock(cache_.mutex);
  auto& entries = cache_.entries;
  // Each pass scans for the smallest at, so trimming k surplus entries costs k full scans; on
  // equal times the first in key order goes.
  while (entries.size() > kMaxCachedAnswers) {
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->second.at < oldest->second.at) oldest = it;
    entries.erase(oldest);
  }
}

std::expected<void, std::string> Engine::forget() {
  // An exclusive hold on clearing_, tried without waiting. While explain, resolve or review holds
  // it shared, forget returns busy, and while forget holds it they return busy.
  std::unique_lock clearing(clearing_, std::try_to_lock);
  if (!clearing.owns_lock()) return error(kBusy);
  {
    std::lock_guard lock(cache_.mutex);
    cache_.entries.clear();
  }
  {
    std::lock_guard lock(last_review_.mutex);
    last_review_.memo.reset();
  }
  // Writes the emptied cache out, so the file holds no entries either.
  persist();
  return {};
}

std::expected<ResultSet, std::string> Engine::explain(Item item, metadata::Metadata metadata,
                                                      const Request& request) {
  // Only a consenting request with a path and without review_ai is explained.
  if (!request.consent || !request.path || request.review_ai) return error(kInvalidRequest);
  if (!is_language(request.lang)) return error(kInvalidLanguage);
  const std::string item_key = key(item, request.lang, identity());
  // An empty item key makes the explanation key empty, and the call then fails as kProviderFailed.
  const std::string explain_key = item_key.empty() ? std::string() : explanation_key(item_key, metadata);
  if (explain_key.empty()) return error(kProviderFailed);

  std::optional<Answer> answer;
  std::string source = "cache";
  {
    std::lock_guard lock(cache_.mutex);
    auto it = cache_.entries.find(explain_key);
    if (it != cache_.entries.end() && is_fresh(it->second, now())) answer = it->second.answer;
  }
  if (!answer) {
    if (!available()) return error(kUnavailable);
    // Taken only on a cache miss, in this order: clearing_ shared, then a slot. Both stay held
    // until return, across the provider call, the cache store and persist.
    std::shared_lock clearing(clearing_, std::try_to_lock);
    if (!clearing.owns_lock()) return error(kBusy);
    InferenceSlot slot = slots_.acquire();
    auto answers = provider::explain(settings_, metadata, request.lang);
    if (!answers) return std::unexpected(std::move(answers.error()));
    if (auto valid = validate({item.input}, *answers); !valid) return std::unexpected(valid.error());
    // validate has confirmed exactly one answer, carrying the item's index, so front is that
    // answer.
    answer = answers->front();
    {
      std::lock_guard lock(cache_.mutex);
      cache_.entries.insert_or_assign(explain_key, Cached{*answer, now()});
    }
    trim_cache();
    persist();
    source = "ai";
  }
  // A cached answer stored under another index than the item has now is
  // refused, and stays cached.
  if (auto valid = validate({item.input}, {*answer}); !valid) return std::unexpected(valid.error());
  item.answer = std::move(*answer);
  item.source = std::move(source);
  ResultSet out;
  out.items.push_back(std::move(item));
  out.available = available();
  return out;
}

std::expected<ResultSet, std::string> Engine::resolve(std::vector<Item> items, const Request& request) {
  if (!is_language(request.lang)) return error(kInvalidLanguage);
  const std::string who = identity();
  const std::uint64_t t = now();
  for (Item& item : items) {
    if (!item.can_enrich) continue;
    std::lock_guard lock(cache_.mutex);
    const std::string k = key(item, request.lang, who);
    // The cache lock is taken per item, so other threads can store between items; an empty key
    // finds nothing.
    auto it = k.empty() ? cache_.entries.end() : cache_.entries.find(k);
    if (it == cache_.entries.end() || !is_fresh(it->second, t)) continue;
    Answer answer = it->second.answer;
    // The cached answer gets this request's index before validate, so only its text and category
    // can fail.
    answer.i = item.input.i;
    if (!validate({item.input}, {answer})) continue;
    item.answer = std::move(answer);
    item.source = "cache";
  }
  const bool lacking = std::any_of(items.begin(), items.end(), [&](const Item& item) {
    // An item is lacking when it can be enriched, has no answer, and is not an item with a rule on
    // a request without path.
    return item.can_enrich && !item.answer && !(item.rule && !request.path);
  });
  // Without consent, or with nothing lacking, the items return with whatever the cache gave.
  if (!request.consent || !lacking) return ResultSet{std::move(items), available()};
  // Candidates are never explained in a batch: the request is refused, in
  // turn with the other calls.
  std::shared_lock clearing(clearing_, std::try_to_lock);
  if (!clearing.owns_lock()) return error(kBusy);
  InferenceSlot slot = slots_.acquire();
  // The slot is held only while the refusal is built: kInvalidRequest when a provider is
  // configured, kUnavailable otherwise.
  return error(available() ? kInvalidRequest : kUnavailable);
}

std::expected<ResultSet, std::string> Engine::review(std::vector<review::ReviewCandidate> candidates,
                                                     const Request& request,
                                                     const IsExcluded& is_excluded) {
  if (!request.consent || !request.review_ai || request.path) return error(kInvalidRequest);
  if (!is_language(request.lang)) return error(kInvalidLanguage);
  if (!available()) return error(kUnavailable);
  // Excluded candidates are dropped before fingerprinting, so the memo is keyed by what would be
  // sent.
  candidates = review::without_excluded(std::move(candidates), is_excluded);
  std::string fingerprint = review::fingerprint(candidates, request.lang, identity());
  {
    std::lock_guard lock(last_review_.mutex);
    // A matching fingerprint returns the last result at once, with no provider call and no lock
    // but the memo's own.
    if (last_review_.memo && last_review_.memo->first == fingerprint) {
      return ResultSet{last_review_.memo->second, true};
    }
  }
  std::shared_lock clearing(clearing_, std::try_to_lock);
  if (!clearing.owns_lock()) return error(kBusy);
  // reviewing_ allows one review at a time, and a second gets busy rather than waiting. Locks are
  // taken in the order clearing_, reviewing_, then the slot.
  std::unique_lock reviewing(reviewing_, std::try_to_lock);
  if (!reviewing.owns_lock()) return error(kBusy);
  InferenceSlot slot = slots_.acquire();

  auto ranked_ids = provider::rank_candidates(settings_, candidates);
  if (!ranked_ids) return std::unexpected(std::move(ranked_ids.error()));
  auto ranked = review::ranked_candidates(candidates, ranked_ids->ids);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  *ranked = review::without_excluded(std::move(*ranked), is_excluded);
  auto answers = provider::describe(settings_, *ranked, request.lang);
  if (!answers) return std::unexpected(std::move(answers.error()));
  auto suggestions = review::finalize(std::move(*ranked), std::move(*answers));
  if (!suggestions) return std::unexpected(std::move(suggestions.error()));
  std::vector<Item> items = review::with_guided(std::move(*suggestions), candidates);

  // candidates were filtered before the provider calls, so any of them excluded now means
  // exclusions changed meanwhile, and the result is not memoised. An empty is_excluded excludes
  // nothing.
  const bool exclusions_changed = std::any_of(candidates.begin(), candidates.end(),
      [&](const review::ReviewCandidate& c) { return is_excluded && is_excluded(c.item.path); });
  if (!exclusions_changed) {
    std::lock_guard lock(last_review_.mutex);
    last_review_.memo.emplace(std::move(fingerprint), items);
  }
  return ResultSet{std::move(items), true};
}

}  // namespace ai
