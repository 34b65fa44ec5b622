#include "suggestion_preferences/preferences.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/log.h"
#include "util/path_components.h"
#include "util/utf8.h"

namespace suggestion_preferences {

namespace {

// "/" followed by the named components joined with "/"; none for a path
// that is relative or has a ".." component.
std::optional<std::string> normalized(std::string_view path) {
  auto parts = util::path_components(path);
  if (parts.empty() || parts.front() != "/") return std::nullopt;
  std::string out;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (parts[k] == "..") return std::nullopt;
    out += '/';
    out += parts[k];
  }
  return out.empty() ? std::string("/") : out;
}

// Whether normalised `path` is `folder` or lies below it.
bool within(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

using Paths = std::set<std::string, ComponentOrder>;

std::vector<std::string> texts(const Paths& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(util::utf8_lossy(p));
  return out;
}

// "1 path" or "2 paths".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The list read from the text of its file.
struct Loaded {
  std::set<std::string, ComponentOrder> paths;
  // What of the text was not kept as written, as in a file this program
  // wrote: the first change would write the list without it, so the file is
  // kept. None when every element was kept as written.
  std::optional<std::string> flaw;
};

Loaded parse(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return {{}, "it is not valid JSON"};
  if (!value.is_array()) return {{}, "it is not a JSON array"};
  Loaded loaded;
  std::size_t no_string = 0, unusable = 0, respelled = 0, repeated = 0, past_cap = 0;
  std::optional<std::pair<std::string, std::string>> respelling;  // the first one found
  for (const auto& element : value) {
    // One unusable element costs that element, not the list.
    const auto* written = element.get_ptr<const std::string*>();
    if (!written) {
      ++no_string;
      continue;
    }
    auto path = normalized(*written);
    if (!path) {
      ++unusable;
      continue;
    }
    if (*path != *written) {
      ++respelled;
      if (!respelling) respelling.emplace(*written, *path);
    }
    if (!loaded.paths.insert(std::move(*path)).second) ++repeated;
  }
  if (loaded.paths.size() > Preferences::kMaxPaths) {
    past_cap = loaded.paths.size() - Preferences::kMaxPaths;
    loaded.paths.erase(std::next(loaded.paths.begin(), Preferences::kMaxPaths),
                       loaded.paths.end());
  }
  std::vector<std::string> found;
  if (no_string) {
    found.push_back(counted(no_string, "element that is no string", "elements that are no string"));
  }
  if (unusable) {
    found.push_back(counted(unusable, "path that is relative or has a \"..\" component",
                            "paths that are relative or have a \"..\" component"));
  }
  if (respelled) {
    // Spelling alone loses nothing: the path is written as it loads.
    found.push_back(fmt::format("{} (\"{}\" loads as \"{}\")",
                                counted(respelled, "path spelled other than it loads",
                                        "paths spelled other than they load"),
                                util::utf8_lossy(respelling->first),
                                util::utf8_lossy(respelling->second)));
  }
  if (repeated) {
    found.push_back(counted(repeated, "path that repeats an earlier one",
                            "paths that repeat earlier ones"));
  }
  if (past_cap) {
    found.push_back(fmt::format("{} past the first {}",
                                counted(past_cap, "path", "paths"), Preferences::kMaxPaths));
  }
  if (!found.empty()) loaded.flaw = "it holds " + fmt::format("{}", fmt::join(found, ", "));
  return loaded;
}

std::optional<std::string> flaw(std::string_view text) { return parse(text).flaw; }

// A file of kMaxFileBytes or more is not read; nor is anything but a
// regular file, which could block start-up (a FIFO) or never end. The
// writer holds to the same cap, so every list it writes reads back whole.
constexpr util::OwnFormat kFormat{"quillmere::suggestion_preferences",
                                  Preferences::kMaxFileBytes - 1, &flaw};

std::shared_ptr<spdlog::logger> log() { return util::logger(kFormat.log_target); }

// The list the file holds, empty when nothing stands there; why not when
// what stands there could not be read.
err::Result<Paths> load(const std::filesystem::path& file) {
  auto text = util::read_own_file(file.string(), kFormat.cap);
  if (!text) {
    if (text.error().os_code() == ENOENT && util::nothing_at(file.string())) return Paths{};
    return std::unexpected(std::move(text.error()));
  }
  return parse(*text).paths;
}

// The file's text for `paths`, or why it cannot be written.
err::Result<std::string> file_text(const std::set<std::string, ComponentOrder>& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& p : paths) {
    if (!util::is_valid_utf8(p)) {
      return err::fail(fmt::format("the path \"{}\" is not valid UTF-8", util::utf8_lossy(p)));
    }
    array.push_back(p);
  }
  // Escapes count: a control character takes six bytes in the file.
  std::string text = array.dump();
  if (text.size() > kFormat.cap) {
    return err::fail(
        fmt::format("the list would take {} bytes, and a file of {} or more is not read",
                    text.size(), Preferences::kMaxFileBytes));
  }
  return text;
}

}  // namespace

bool ComponentOrder::operator()(std::string_view a, std::string_view b) const {
  // The separator ranks below every other byte: that is the component order
  // of normalised paths.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

void Preferences::configure(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / kFile;
  auto kept = load(file);
  // A file that did not answer in time is said once, here: the retries that
  // follow stay quiet, as they do for a file not readable now.
  if (!kept && kept.error().is_kind(err::Kind::TimedOut)) {
    log()->warn("couldn't read {}, no path is hidden until it reads: {}", file.string(),
                kept.error().display());
  }
  std::lock_guard lock(mutex_);
  state_.file = std::move(file);
  state_.excluded = kept ? std::move(*kept) : Paths{};
  held_ = ++numbered_;
  if (kept)
    retry_at_.reset();
  else
    retry_at_ = std::chrono::steady_clock::now() + kRetryEvery;
  unread_.store(!kept, std::memory_order_release);
}

void Preferences::retry_load() const {
  if (!unread_.load(std::memory_order_acquire)) return;
  std::filesystem::path file;
  std::uint64_t numbered = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!retry_at_ || !state_.file || now < *retry_at_) return;
    retry_at_ = now + kRetryEvery;
    file = *state_.file;
    numbered = numbered_;
  }
  // Read without the mutex: the file may lie on a slow drive.
  auto loaded = load(file);
  if (!loaded) return;
  std::lock_guard lock(mutex_);
  // A change numbered meanwhile read the file under its lock: its list is
  // the newer one.
  if (numbered_ != numbered || state_.file != file) return;
  state_.excluded = std::move(*loaded);
  held_ = ++numbered_;
  retry_at_.reset();
  unread_.store(false, std::memory_order_release);
}

std::expected<std::vector<std::string>, std::string> Preferences::set(std::string_view path,
                                                                      bool excluded) {
  const std::string_view verb = excluded ? "hide" : "show again";
  const auto refuse = [&](const err::Error& why) {
    log()->warn("couldn't {} {}: {}", verb, util::utf8_lossy(path), why.display());
    return std::unexpected(std::string(kExclusionFailed));
  };
  auto key = normalized(path);
  if (!key) return refuse(err::Error("not an absolute path without \"..\""));
  // Applied to the list as it stands: while bound, as the file holds it now.
  const auto apply = [&](Paths paths) -> err::Result<Paths> {
    if (excluded)
      paths.insert(*key);
    else
      paths.erase(*key);
    if (paths.size() > kMaxPaths) {
      return err::fail(fmt::format("more than {} paths would be hidden", kMaxPaths));
    }
    return paths;
  };
  std::filesystem::path file;
  {
    std::lock_guard lock(mutex_);
    if (!state_.file) {
      auto next = apply(state_.excluded);
      if (!next) return refuse(next.error());
      state_.excluded = std::move(*next);
      return texts(state_.excluded);
    }
    file = *state_.file;
  }
  if (file.parent_path().empty()) {
    return refuse(err::Error(fmt::format("{} is in no folder", file.string())));
  }
  // The file is read afresh under its lock: what another run or another
  // object wrote since this one loaded stays, and a file that cannot be read
  // now is not replaced.
  Paths written;
  std::uint64_t number = 0;
  const auto change = [&](const std::optional<std::string>& now)
      -> err::Result<std::optional<std::string>> {
    auto next = apply(now ? parse(*now).paths : Paths{});
    if (!next) return std::unexpected(std::move(next.error()));
    auto text = file_text(*next);
    if (!text) return std::unexpected(std::move(text.error()));
    written = std::move(*next);
    std::lock_guard lock(mutex_);
    number = ++numbered_;
    return std::optional(std::move(*text));
  };
  // Owner-only: the list names the user's folders.
  if (auto done = util::change_own_file(file.string(), kFormat, change, 0600); !done) {
    return refuse(done.error());
  }
  std::vector<std::string> answer = texts(written);
  std::lock_guard lock(mutex_);
  if (state_.file == file && number > held_) {
    state_.excluded = std::move(written);
    held_ = number;
    retry_at_.reset();
    unread_.store(false, std::memory_order_release);
  }
  return answer;
}

std::vector<std::string> Preferences::list() const {
  retry_load();
  std::lock_guard lock(mutex_);
  return texts(state_.excluded);
}

bool Preferences::excludes(std::string_view path) const {
  auto key = normalized(path);
  if (!key) return false;
  retry_load();
  std::lock_guard lock(mutex_);
  const auto& set = state_.excluded;
  // Below the path: its contents sort directly after it.
  if (auto it = set.lower_bound(*key); it != set.end() && within(*it, *key)) return true;
  // At or above it: one look-up per folder on the way up.
  std::string_view up = *key;
  for (;;) {
    if (set.contains(up)) return true;
    if (up == "/") return false;
    auto cut = up.rfind('/');
    up = cut == 0 ? std::string_view("/") : up.substr(0, cut);
  }
}

std::optional<std::filesystem::path> Preferences::file() const {
  std::lock_guard lock(mutex_);
  return state_.file;
}

}  // namespace suggestion_preferences
