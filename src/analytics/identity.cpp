#include "analytics/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/within.h"

namespace analytics {
namespace {

// Far above the 74 bytes of a real file; anything larger is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr const char* kInvalid = "invalid analytics settings";

err::Error invalid(err::Error cause) { return std::move(cause).context(kInvalid); }

std::string path_in(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

err::Status sync_folder(const std::string& folder) {
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0)
    return err::fail(err::Error::from_errno(errno).context("couldn't flush " + folder));
  return {};
}

// Writes `data` to a new file at `path`, which must not exist yet, and
// flushes it to the device.
err::Status write_new(const std::string& path, std::string_view data) {
  util::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid())
    return err::fail(err::Error::from_errno(errno).context("couldn't create " + path));
  err::Status done = util::write_all(fd.get(), data);
  if (done && ::fsync(fd.get()) != 0) done = err::fail_errno(errno);
  if (err::Status closed = fd.close(); done && !closed) done = std::move(closed);
  if (!done) return err::fail(std::move(done.error()).context("couldn't write " + path));
  return {};
}

enum class Found { identity, nothing };

// The existing file, read without blocking: start-up runs on the main
// thread, and a FIFO or a device at the path must not hold it up. Only a
// regular file of at most kMaxFileBytes counts, reached directly or through
// a link.
err::Result<std::pair<Found, Identity>> read_existing(const std::string& path) {
  auto bytes = util::read_own_file(path, kMaxFileBytes);
  if (!bytes) {
    switch (bytes.error().os_code().value_or(0)) {
      case ENOENT: return std::pair{Found::nothing, Identity{}};
      case ELOOP:
        return err::fail(invalid(err::Error("a loop of symbolic links stands at " + path)));
      case EINVAL: return err::fail(invalid(err::Error(path + " is not a regular file")));
      case EISDIR:
      case EFBIG: return err::fail(invalid(std::move(bytes.error())));
      default: return err::fail(std::move(bytes.error()).context("couldn't read " + path));
    }
  }
  auto identity = Identity::parse(*bytes);
  if (!identity) return std::unexpected(std::move(identity.error()));
  return std::pair{Found::identity, *identity};
}

enum class Created { yes, lost_the_race };

// Publishes a new identity at `path` whole: written and flushed under a
// name of its own, then hard-linked into place, which fails when another
// process was first.
err::Result<Created> create(const std::string& folder, const std::string& path,
                            const Identity& identity) {
  auto tag = util::uuid_v4();
  if (!tag) return std::unexpected(std::move(tag.error()));
  const std::string tmp = path + "." + *tag + ".tmp";
  if (auto written = write_new(tmp, identity.serialise()); !written) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(written.error()));
  }
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int code = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (code == EEXIST) return Created::lost_the_race;
    return err::fail(err::Error::from_errno(code).context("couldn't create " + path));
  }
  if (auto synced = sync_folder(folder); !synced) return std::unexpected(std::move(synced.error()));
  return Created::yes;
}

// Makes the folder and publishes `fresh` in it, on the calling thread.
err::Result<Created> create_here(const std::string& folder, const std::string& path,
                                 const Identity& fresh) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err::fail(err::Error::from_errno(ec.value()).context("couldn't create " + folder));
  return create(folder, path, fresh);
}

}  // namespace

std::string Identity::serialise() const {
  return R"({"installation_id":")" + installation_id.to_string() + R"(","enabled":)" +
         (enabled ? "true" : "false") + "}";
}

err::Result<Identity> Identity::parse(std::string_view text) {
  using nlohmann::json;
  // nlohmann skips a byte-order mark, which is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return err::fail(invalid(err::Error("not valid JSON")));
  bool repeated = false;
  std::set<std::string> keys;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key &&
        !keys.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  const json value = json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
  if (value.is_discarded()) return err::fail(invalid(err::Error("not valid JSON")));
  if (repeated) return err::fail(invalid(err::Error("a member is repeated")));

  const json* id = nullptr;
  const json* on = nullptr;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "installation_id")
        id = &*it;
      else if (it.key() == "enabled")
        on = &*it;
      else
        return err::fail(invalid(err::Error("unknown member `" + it.key() + "`")));
    }
    if (!id) return err::fail(invalid(err::Error("missing member `installation_id`")));
    if (!on) return err::fail(invalid(err::Error("missing member `enabled`")));
  } else if (value.is_array() && value.size() == 2) {
    id = &value[0];
    on = &value[1];
  } else {
    return err::fail(invalid(err::Error("expected an object or an array of 2 elements")));
  }
  if (!id->is_string()) return err::fail(invalid(err::Error("`installation_id` is not a string")));
  auto uuid = util::Uuid::parse(id->get_ref<const std::string&>());
  if (!uuid) return err::fail(invalid(err::Error("`installation_id` is not a UUID")));
  if (!on->is_boolean()) return err::fail(invalid(err::Error("`enabled` is not a boolean")));
  return Identity{*uuid, on->get<bool>()};
}

err::Result<Identity> Identity::load_or_create(const std::string& folder) {
  // Start-up runs this on the main thread: a data folder on a drive that
  // stopped answering must leave analytics off, not the window unopened.
  // The read has a read's limit, as each other file start-up reads; the
  // rare first creation writes and flushes twice, and has a write's limit,
  // as every other write of the program's own files: a slow drive takes
  // its time to flush, and must not leave analytics off for that.
  const std::string path = path_in(folder, kIdentityFile);
  // Normally one round; a lost race to create reads the winner's file. A
  // file that keeps vanishing between the two is not worth more rounds.
  for (int round = 0; round < 3; ++round) {
    auto existing = read_existing(path);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (existing->first == Found::identity) return existing->second;
    auto id = util::Uuid::v4();
    if (!id) return std::unexpected(std::move(id.error()));
    const Identity fresh{*id, true};
    auto created =
        util::within<Created>("creating " + path, util::kOwnFileChangeLimit,
                              [folder, path, fresh] { return create_here(folder, path, fresh); });
    if (!created) return std::unexpected(std::move(created.error()));
    if (*created == Created::yes) return fresh;
  }
  return err::fail(err::Error("couldn't create " + path + ": it keeps disappearing"));
}

err::Status Identity::save(const std::string& folder) const {
  const std::string path = path_in(folder, kIdentityFile);
  // Through a new file of a name of its own: a fixed temporary name could
  // hold anything by now (a FIFO would block the open for good), and a
  // second writer could rename the other's half-written file into place.
  // On a thread of its own under the own files' limit, with the key of
  // their writes, so that a drive that stopped answering holds no caller.
  return util::within("writing " + path, util::kOwnFileChangeLimit,
                      [folder, path, text = serialise()]() -> err::Status {
                        if (auto written = util::write_file_atomically(path, text); !written)
                          return err::fail(
                              std::move(written.error()).context("couldn't replace " + path));
                        return sync_folder(folder);
                      });
}

}  // namespace analytics
