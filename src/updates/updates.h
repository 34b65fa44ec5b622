// The self-updater: when an automatic check is due, what is remembered in
// "updates.json", and the update commands' bodies. A check fetches the
// manifest over HTTPS; a download is verified against our minisign key
// before anything is written, then replaces the AppImage in one rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "err/error.h"
#include "updates/manifest.h"
#include "updates/minisign.h"

namespace updates {

inline constexpr std::string_view kStateFile = "updates.json";
// The file holds a time and one version, some hundred bytes; a larger one
// was not written by us and counts as absent. Far above any real file.
inline constexpr std::size_t kMaxStateFileBytes = 1024 * 1024;
// A dismissed version longer than this is refused: versions are short.
inline constexpr std::size_t kMaxVersionBytes = 128;
// An automatic check runs at most once a day.
inline constexpr std::uint64_t kCheckInterval = 86'400;
inline constexpr std::chrono::seconds kTimeout{30};
// A package larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

inline constexpr std::string_view kCheckFailed = "update_check_failed";
inline constexpr std::string_view kUpdateFailed = "update_failed";

// What the updater is configured with: the build's endpoint and key.
struct Updater {
  std::string endpoint;         // the manifest's https address
  std::string public_key;       // Base64 of the minisign public-key file
  std::string current_version;  // the running version, "1.0.2"
  std::string ca_file;          // trust this PEM bundle instead of the system's (tests)
};

// "updates.json".
struct Saved {
  std::uint64_t last_check = 0;  // seconds since the epoch; 0: never
  std::optional<std::string> dismissed;

  friend bool operator==(const Saved&, const Saved&) = default;
};

// The file's text, compact, fields in order.
std::string to_text(const Saved& saved);
// The file's content; anything not of the file's form (not JSON, not an
// object, a field given twice, a field of the wrong type) is an error.
err::Result<Saved> parse_saved(std::string_view text);

// The reply of update_check, tagged by "status".
struct Check {
  enum class Status { Disabled, NotDue, UpToDate, Available };
  Status status = Status::Disabled;
  std::string version;  // Available
  std::string current;  // UpToDate, Available
  bool dismissed = false;
  bool in_place = false;

  static Check of(Status status) {
    Check c;
    c.status = status;
    return c;
  }
  static Check up_to_date(std::string current) {
    Check c = of(Status::UpToDate);
    c.current = std::move(current);
    return c;
  }
  static Check available(std::string version, std::string current, bool dismissed,
                         bool in_place) {
    Check c = of(Status::Available);
    c.version = std::move(version);
    c.current = std::move(current);
    c.dismissed = dismissed;
    c.in_place = in_place;
    return c;
  }

  nlohmann::ordered_json to_json() const;
};

// One progress message of update_download.
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;

  nlohmann::ordered_json to_json() const;
};

// An update a check found: what a download needs.
struct Update {
  std::string version;
  std::string url;
  std::string signature;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The update state of the run, shared by the update commands.
class Updates {
 public:
  struct Options {
    // None: a sandboxed build or one without an update endpoint.
    std::optional<Updater> updater;
    // Seconds since the epoch; default: the system clock (0 before the epoch).
    std::function<std::uint64_t()> clock;
    // Ends the program and starts `program` (empty: this executable) in its
    // place with the same arguments.
    std::function<void(const std::string& program)> restart;
    // The running executable's path; default: what /proc/self/exe names.
    std::function<std::string()> executable;
  };

  explicit Updates(Options options);

  const std::optional<Updater>& updater() const { return options_.updater; }
  std::uint64_t now() const { return options_.clock(); }
  // False when this run cannot restart.
  bool restart(const std::string& program) const;
  // $APPIMAGE when this run is that AppImage and may replace it: the running
  // executable lies inside the AppImage's mount ($APPDIR) and $APPIMAGE is a
  // regular file of this user. An AppImage hands both variables to every
  // program it starts, so a program started from one sees that one's; the
  // error says why $APPIMAGE is not ours.
  err::Result<std::string> appimage() const;

  // The update the last successful check found, for the next download.
  std::optional<Update> pending() const;
  void set_pending(Update update);

  // Held by a check or a download for its whole run.
  std::mutex semaphore;

 private:
  Options options_;
  mutable std::mutex inner_mutex_;
  std::optional<Update> pending_;
};

// "updates.json" in the application-data folder; none without that folder.
std::optional<std::string> state_path(const std::string& data_dir);
// Never fails: a missing or malformed file reads as the defaults.
Saved load(const std::string& data_dir);
// Replaces the file atomically under its lock (a file that did not read as
// the state is first kept beside it, "updates.json.bad"; one that cannot be
// read is left alone); failures are only logged.
void save(const std::string& data_dir, const Saved& saved);

std::expected<Check, std::string> update_check(const std::string& data_dir, Updates& state,
                                               bool manual);
std::expected<void, std::string> update_download(
    Updates& state, const std::function<void(const Progress&)>& on_progress);
// Installs a verified package in place of `appimage`, the running AppImage
// (Updates::appimage); without one nothing is installed.
std::expected<void, std::string> install(const err::Result<std::string>& appimage,
                                         const Update& update, const VerifiedPackage& package);
// Removes what a download cut short by a crash left beside the running
// AppImage; answers how many files went. Run once at start-up.
std::size_t remove_stale_downloads(const Updates& state);
// Stores the dismissed version into the state as the file holds it now,
// keeping its time of the last check.
void update_dismiss(const std::string& data_dir, const std::string& version);
// Asks for the restart; the program ends soon after. Answers an error only
// when it cannot restart.
std::expected<void, std::string> update_restart(Updates& state);

}  // namespace updates
