/*
 * Runs the self-updater's commands. A check fetches and parses the manifest, confirms that a newer
 * release's signed comment names its version, records the check time and stores the found update
 * as pending in Updates. A download takes that pending update, fetches it with paced progress
 * messages, verifies it and installs it over the AppImage that appimage() accepts. Past their
 * disabled test, update_check and update_download hold Updates::semaphore to the end, so they
 * never overlap. Persisted state goes through change_saved, which rereads and rewrites the file
 * under its lock so another writer's field survives.
 */
#include "updates/updates.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "http/http.h"
#include "updates/install.h"
#include "util/file.h"
#include "util/json_fields.h"
#include "util/log.h"

namespace updates {
namespace {

// QUILLMERE_VERSION is joined as a string literal, so the build must define it as one.
constexpr const char* kUserAgent = "quillmere-updater/" QUILLMERE_VERSION;

using nlohmann::json;
using nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() { return util::logger("quillmere::updates"); }

// Only the variable's presence counts, whatever its value, even an empty one.
bool sandboxed() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

// Answers empty when /proc/self/exe cannot be read; appimage then names the program as unknown and
// refuses.
std::string self_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Resolves symlinks and dot components and answers nullopt when the path cannot be resolved; the
// buffer realpath allocates is released with free.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The package's trusted comment must name the version the manifest offers,
// so an older signed package cannot be offered as a newer one.
err::Status check_signed_version(const Release& release, const PublicKey& key) {
  // Runs before any download, from the manifest's signature alone; the error keeps
  // signed_comment's reason with the version as context.
  auto comment = signed_comment(release.signature, key);
  if (!comment) {
    return err::fail(std::move(comment.error()).context(
        fmt::format("checking the signature of version {}", release.version)));
  }
  if (!names_version(*comment, release.version)) {
    return err::fail(fmt::format(
        "the package offered as version {} is signed as \"{}\", which does not name that version",
        release.version, *comment));
  }
  return {};
}

std::uint64_t system_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock before the epoch reads as 0 instead of wrapping round to a huge unsigned value.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Each progress message costs the main thread a job and the page a script
// run, while a chunk is at most a few KiB: a message goes out only when the
// whole percent changed or 100 ms passed, and the last count always does.
class ProgressPacer {
 public:
  // Keeps only a reference to send, so the pacer must not outlive the function it was given; an
  // empty function makes every flush silent.
  explicit ProgressPacer(const std::function<void(const Progress&)>& send) : send_(send) {}

  void received(const Progress& now) {
    const auto at = std::chrono::steady_clock::now();
    // A count is due when it is the first one, when its whole percent is new, or when 100 ms have
    // passed since the last send. With total 2048, counts 500 and 510 are both 24 percent, so 510
    // waits unless 100 ms passed.
    const bool due = !sent_ || percent(now) != percent(*sent_) || at - sent_at_ >= kEvery;
    latest_ = now;
    if (due) flush(at);
  }

  // Sends the last count unless it went out already.
  void finish() {
    // Compares only the downloaded count; nothing is sent when no chunk arrived.
    if (latest_ && (!sent_ || sent_->downloaded != latest_->downloaded))
      flush(std::chrono::steady_clock::now());
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{100};

  static std::optional<std::uint64_t> percent(const Progress& p) {
    // There is no percent without a positive total, so then only the first count and the 100 ms
    // rule send. A count beyond the total reads as 100.
    if (!p.total || *p.total == 0) return std::nullopt;
    return p.downloaded >= *p.total ? 100 : p.downloaded * 100 / *p.total;
  }

  void flush(std::chrono::steady_clock::time_point at) {
    sent_ = latest_;
    sent_at_ = at;
    if (send_) send_(*latest_);
  }

  const std::function<void(const Progress&)>& send_;
  std::optional<Progress> latest_;
  std::optional<Progress> sent_;
  std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace

std::string to_text(const Saved& saved) {
  ordered_json j = ordered_json::object();
  j["last_check"] = saved.last_check;
  j["dismissed"] = util::json_fields::or_null(saved.dismissed);
  // The text is compact, on one line and not escaped to ASCII. Invalid UTF-8, as in an odd
  // dismissed version, is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

err::Result<Saved> parse_saved(std::string_view text) {
  bool duplicate = false;
  std::set<std::string> seen;
  // Counts top-level keys as the parser meets them, since the parsed object keeps only one value
  // per key; repeated keys inside nested values are not watched.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !seen.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  json j = json::parse(text, watch, false);
  if (j.is_discarded()) return err::fail("not valid JSON");
  if (duplicate) return err::fail("a field is given twice");
  if (!j.is_object()) return err::fail("not a JSON object");
  Saved saved;
  if (auto it = j.find("last_check"); it != j.end()) {
    // A negative or fractional number is refused; a missing field keeps 0.
    if (!it->is_number_unsigned()) return err::fail("\"last_check\" must be an unsigned integer");
    saved.last_check = it->get<std::uint64_t>();
  }
  // Null and a missing field both mean no dismissal.
  if (auto it = j.find("dismissed"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return err::fail("\"dismissed\" must be a string or null");
    saved.dismissed = it->get<std::string>();
  }
  return saved;
}

// Only the fields of the status are written; Disabled and NotDue give just the status.
ordered_json Check::to_json() const {
  ordered_json j = ordered_json::object();
  switch (status) {
    case Status::Disabled:
      j["status"] = "disabled";
      break;
    case Status::NotDue:
      j["status"] = "not_due";
      break;
    case Status::UpToDate:
      j["status"] = "up_to_date";
      j["current"] = current;
      break;
    case Status::Available:
      j["status"] = "available";
      j["version"] = version;
      j["current"] = current;
      j["dismissed"] = dismissed;
      j["in_place"] = in_place;
      break;
  }
  return j;
}

ordered_json Progress::to_json() const {
  ordered_json j = ordered_json::object();
  j["downloaded"] = downloaded;
  j["total"] = util::json_fields::or_null(total);
  return j;
}

Updates::Updates(Options options) : options_(std::move(options)) {
  // Empty clock and executable options fall back to the system clock and /proc/self/exe, so now()
  // and appimage() call them unchecked; restart has no default.
  if (!options_.clock) options_.clock = system_seconds;
  if (!options_.executable) options_.executable = self_executable;
}

err::Result<std::string> Updates::appimage() const {
  const char* image = std::getenv("APPIMAGE");
  if (image == nullptr || *image == '\0') return err::fail("not running as an AppImage");
  const char* dir = std::getenv("APPDIR");
  if (dir == nullptr || *dir == '\0') {
    return err::fail(fmt::format("APPIMAGE names {} but APPDIR is not set", image));
  }
  const std::string exe = options_.executable();
  const auto real_exe = real_path(exe);
  const auto real_dir = real_path(dir);
  // Compared by whole path components: "/tmp/.mount_ab" does not hold
  // "/tmp/.mount_abc/usr/bin/quillmere".
  if (!real_exe || !real_dir || !real_exe->starts_with(*real_dir + "/")) {
    return err::fail(fmt::format("this program ({}) does not run from {} (APPDIR {})",
                                 exe.empty() ? "unknown" : exe, image, dir));
  }
  // stat follows symlinks, so the type and owner checked are those of the file $APPIMAGE finally
  // names.
  struct stat st {};
  if (::stat(image, &st) != 0) {
    return err::fail(err::Error::from_errno(errno).context(fmt::format("reading {}", image)));
  }
  if (!S_ISREG(st.st_mode)) return err::fail(fmt::format("{} is not a regular file", image));
  // Compared with the real user id of this process, so only the user's own AppImage qualifies.
  if (st.st_uid != ::getuid()) return err::fail(fmt::format("{} belongs to another user", image));
  return std::string(image);
}

bool Updates::restart(const std::string& program) const {
  if (!options_.restart) return false;
  options_.restart(program);
  return true;
}

std::optional<Update> Updates::pending() const {
  // inner_mutex_ guards only pending_, apart from semaphore, so pending() can be read while a
  // check or download holds semaphore.
  std::lock_guard lock(inner_mutex_);
  return pending_;
}

void Updates::set_pending(Update update) {
  std::lock_guard lock(inner_mutex_);
  pending_ = std::move(update);
}

std::optional<std::string> state_path(const std::string& data_dir) {
  // An empty data folder means no state file; load then gives the defaults and change_saved writes
  // nothing.
  if (data_dir.empty()) return std::nullopt;
  return (std::filesystem::path(data_dir) / kStateFile).string();
}

namespace {

// Answers why a text is not the state, or nothing when it parses; kStateFormat hands it to the
// util own-file helpers.
std::optional<std::string> flaw(std::string_view text) {
  auto saved = parse_saved(text);
  if (saved) return std::nullopt;
  return "it does not read as the update state: " + saved.error().display();
}

// Its cap is also the read limit that load passes to read_own_file.
constexpr util::OwnFormat kStateFormat{"quillmere::updates", kMaxStateFileBytes, &flaw};

// Applies `change` to the state the file holds now and writes the result,
// under the file's lock, so that a change made meanwhile by another command
// or another run stays. Answers the state written; none without a data
// folder, or when the file could not be changed (logged; it stays as it was).
std::optional<Saved> change_saved(const std::string& data_dir,
                                  const std::function<void(Saved&)>& change) {
  auto path = state_path(data_dir);
  if (!path) return std::nullopt;
  Saved written;
  err::Status done = util::change_own_file(
      *path, kStateFormat,
      [&](const std::optional<std::string>& now) -> err::Result<std::optional<std::string>> {
        // A file that does not read as the state counts as the defaults (and
        // is kept beside the new one).
        Saved saved;
        if (now) {
          // A parse failure is not reported here; the defaults stand in, and change applies to
          // them.
          if (auto parsed = parse_saved(*now)) saved = std::move(*parsed);
        }
        change(saved);
        // Copied out inside the lambda because only change_own_file's status comes back.
        written = saved;
        return std::optional(to_text(saved));
      });
  if (!done) {
    log()->error("couldn't save update state: {}", done.error().display());
    return std::nullopt;
  }
  return written;
}

}  // namespace

Saved load(const std::string& data_dir) {
  auto path = state_path(data_dir);
  if (!path) return {};
  // A FIFO or a device put here must not hang the caller.
  auto text = util::read_own_file(*path, kStateFormat.cap);
  // A file read_own_file does not return reads as the defaults without a log; only a malformed one
  // is logged.
  if (!text) return {};
  auto saved = parse_saved(*text);
  if (!saved) {
    log()->warn("ignoring malformed update state: {}", saved.error().display());
    return {};
  }
  return *saved;
}

void save(const std::string& data_dir, const Saved& saved) {
  // Overwrites both fields, unlike update_dismiss and the check's time update.
  change_saved(data_dir, [&](Saved& s) { s = saved; });
}

std::expected<Check, std::string> update_check(const std::string& data_dir, Updates& state,
                                               bool manual) {
  // This test comes before the lock, so a disabled build never waits on a running download.
  if (sandboxed() || !state.updater()) return Check::of(Check::Status::Disabled);
  // Held to the end, so a manual check waits for a running download or check instead of running
  // beside it.
  std::lock_guard held(state.semaphore);

  const Saved saved = load(data_dir);
  if (!manual) {
    // A clock set back before the last check makes the check run.
    const std::uint64_t now = state.now();
    // With last check 1000 and now 50000, 49000 is under 86400, so the check is NotDue. With now
    // 900, behind the last check, the first test fails and the check runs.
    if (now >= saved.last_check && now - saved.last_check < kCheckInterval) {
      return Check::of(Check::Status::NotDue);
    }
  }

  const Updater& updater = *state.updater();
  const std::string& current_text = updater.current_version;
  auto current = Version::parse(current_text);
  // Configuration faults return their full text. Network and manifest faults go through fail
  // below, which logs the detail and returns only kCheckFailed.
  if (!current) return std::unexpected(current.error().context("the running version").display());
  auto key = PublicKey::from_base64(updater.public_key);
  if (!key) {
    return std::unexpected(std::move(key.error()).context("invalid update public key").display());
  }
  if (!updater.endpoint.starts_with("https://")) {
    return std::unexpected(fmt::format("the update endpoint {} is not an https address",
                                       updater.endpoint));
  }

  auto fail = [](const err::Error& e) -> std::unexpected<std::string> {
    log()->info("update check failed: {}", e.display());
    return std::unexpected(std::string(kCheckFailed));
  };
  http::Request request;
  request.url = updater.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.user_agent = kUserAgent;
  request.connect_limit = kTimeout;
  request.stall = kTimeout;
  request.timeout = kTimeout;
  request.max_reply_bytes = kMaxManifestBytes;
  request.ca_file = updater.ca_file;
  auto text = http::get(request);
  if (!text) return fail(std::move(text.error()).context("fetching the update manifest"));

  std::optional<Release> release;
  // NoPlatform leaves release empty, so the check ends as up to date; any other manifest fault
  // fails the check.
  if (auto parsed = parse_manifest(*text)) {
    release = std::move(*parsed);
  } else if (parsed.error().fault != ManifestFault::NoPlatform) {
    return fail(parsed.error().error);
  }

  // Newer only by Version's ordering of the parsed versions; an equal or older release counts as
  // up to date, and its signature is not checked.
  const bool newer = release && release->parsed > *current;
  if (newer) {
    if (auto signed_as = check_signed_version(*release, *key); !signed_as) {
      return fail(signed_as.error());
    }
  }

  // Only the time changes: a dismissal stored during the wait is kept.
  const auto stored = change_saved(data_dir, [&](Saved& s) { s.last_check = state.now(); });
  // If the file could not be written, the dismissal read at the start stands in.
  const std::optional<std::string>& dismissed = stored ? stored->dismissed : saved.dismissed;

  if (!newer) return Check::up_to_date(current_text);
  // Set only when a newer version is found; an up-to-date reply leaves an earlier pending update
  // in place.
  state.set_pending(Update{.version = release->version,
                           .url = release->url,
                           .signature = release->signature,
                           .headers = {}});
  auto target = state.appimage();
  // The reason is logged only when $APPIMAGE is set, since without it the refusal is the ordinary
  // case.
  if (!target && std::getenv("APPIMAGE") != nullptr) {
    log()->info("not updating in place: {}", target.error().display());
  }
  return Check::available(release->version, current_text,
                          dismissed == release->version, target.has_value());
}

std::expected<void, std::string> update_download(
    Updates& state, const std::function<void(const Progress&)>& on_progress) {
  // Every failure answers the same kUpdateFailed text; the details go only to the log.
  const auto failed = std::unexpected(std::string(kUpdateFailed));
  if (sandboxed() || !state.updater()) return failed;
  std::lock_guard held(state.semaphore);

  std::optional<Update> update = state.pending();
  // A download needs a pending update from an earlier successful check in this run.
  if (!update) return failed;
  const Updater& updater = *state.updater();

  auto fail = [&](err::Error e) {
    log()->error("update download failed: {}", e.display());
    return failed;
  };
  auto key = PublicKey::from_base64(updater.public_key);
  if (!key) return fail(std::move(key.error()).context("invalid update public key"));

  // A package may take long on a slow line: only a stall of the time-out
  // fails it, not the length of the whole transfer.
  http::Request request;
  request.url = update->url;
  request.headers = update->headers;
  request.user_agent = kUserAgent;
  request.connect_limit = kTimeout;
  request.stall = kTimeout;
  request.max_reply_bytes = kMaxPackageBytes;
  request.ca_file = updater.ca_file;
  bool names_accept = false;
  for (const auto& [name, value] : request.headers) {
    // Header names compare case-insensitively, so an Accept in the update's headers, written in
    // any case, wins over the default.
    if (strcasecmp(name.c_str(), "Accept") == 0) names_accept = true;
  }
  if (!names_accept) request.headers.emplace_back("Accept", "application/octet-stream");
  ProgressPacer pacer(on_progress);
  request.on_chunk = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    pacer.received(Progress{received, total});
  };
  auto bytes = http::get(request);
  // Runs also after a failed transfer, so the last count received still reaches the page.
  pacer.finish();
  if (!bytes) {
    return fail(std::move(bytes.error()).context(fmt::format("downloading {}", update->url)));
  }
  auto verified = verify(std::move(*bytes), update->signature, *key);
  if (!verified) {
    return fail(std::move(verified.error()).context(fmt::format("verifying {}", update->url)));
  }
  // Repeats the version check made before download, now on the comment that verify accepted
  // together with the package's signature.
  if (!names_version(verified->trusted_comment(), update->version)) {
    return fail(err::Error(fmt::format("the package of {} is not signed as version {}",
                                       update->url, update->version)));
  }
  // appimage() is asked again here, so the package is installed only if this run still qualifies;
  // otherwise install logs and fails.
  return install(state.appimage(), *update, *verified);
}

std::expected<void, std::string> install(const err::Result<std::string>& target,
                                         const Update& update, const VerifiedPackage& package) {
  if (!target) {
    log()->info("version {} was downloaded but not installed: {}", update.version,
                target.error().display());
    return std::unexpected(std::string(kUpdateFailed));
  }
  if (auto replaced = replace_file(*target, package); !replaced) {
    log()->error("update install failed: {}", replaced.error().display());
    return std::unexpected(std::string(kUpdateFailed));
  }
  log()->info("version {} installed in {}", update.version, *target);
  return {};
}

void update_dismiss(const std::string& data_dir, const std::string& version) {
  change_saved(data_dir, [&](Saved& s) { s.dismissed = version; });
}

std::expected<void, std::string> update_restart(Updates& state) {
  // An AppImage starts again from its file, which the install replaced;
  // the running executable is the old package's, mounted for this run.
  std::string program;
  // Outside an AppImage, program stays empty, which asks the restart option for this executable.
  if (auto target = state.appimage()) {
    // The replaced file must be executable by this user before this run ends for it.
    if (::access(target->c_str(), X_OK) != 0) {
      log()->error("couldn't restart: {} is not executable", *target);
      return std::unexpected(std::string(kUpdateFailed));
    }
    program = *target;
  }
  if (!state.restart(program)) {
    log()->error("couldn't restart: this run cannot restart itself");
    return std::unexpected(std::string(kUpdateFailed));
  }
  return {};
}

std::size_t remove_stale_downloads(const Updates& state) {
  auto target = state.appimage();
  // Without a qualifying AppImage, nothing is searched and 0 is answered; a failed search is
  // logged and also answers 0.
  if (!target) return 0;
  auto removed = remove_stale_files(*target);
  if (!removed) {
    log()->warn("couldn't look for unfinished downloads: {}", removed.error().display());
    return 0;
  }
  if (*removed > 0) log()->info("removed {} unfinished download(s) beside {}", *removed, *target);
  return *removed;
}

}  // namespace updates
