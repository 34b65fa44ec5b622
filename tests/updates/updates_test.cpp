// The self-updater end to end against a real HTTPS server on 127.0.0.1
// with a throwaway CA, real minisign signatures and a fake AppImage file.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "http/http.h"
#include "updates/signing.h"
#include "updates/updates.h"
#include "util/file.h"

namespace {

using namespace std::chrono_literals;
using namespace updates_test;
using nlohmann::json;
using updates::Saved;

// The fixed time that every state made by make_state reads through now_. It makes due-ness and
// stored last_check values exact. signed_as writes the same number as the timestamp word of each
// trusted comment.
constexpr std::uint64_t kNow = 1'714'557'600;
// The server sends bodies in pieces of this size.
constexpr std::size_t kChunk = 16 * 1024;

// How the server hands out one package.
enum class Serve { Length, Chunked, Cut, Status500, Oversized };

// What a /pkg/<name> request answers: the bytes to send and the way serve() sends them. publish()
// fills packages_ with these, keyed by file name.
struct Package {
  std::string bytes;
  Serve serve = Serve::Length;
};

// A file's identity and content, to show it was not touched.
struct FileState {
  // A changed inode shows that a different file now holds the name. An equal inode shows that the
  // same file was kept.
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  mode_t mode = 0;
  std::string content;

  // Stats the path. A failure is recorded as a non-fatal expectation, and the call still returns
  // using the zero-initialised stat fields, so the test goes on. The content comes from read_text.
  static FileState of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The modification time is combined into one nanosecond count; for example, 2 s and 5 ns
    // become 2'000'000'005. Only the permission bits (07777) of the mode are kept, so the
    // file-type bits never take part in a comparison.
    return FileState{st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                     st.st_mode & 07777, read_text(path)};
  }
  // The defaulted equality compares identity, time, permissions and bytes together. Any change to
  // the file fails the comparison.
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Lists only the direct entries of dir, hidden ones included, as bare names. They are sorted so
// that comparisons with expected vectors do not depend on directory order.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Public so that the case tables can arrange the fixture.
class UpdatesTest : public ::testing::Test {
 public:
  // Builds the costly pieces once per suite: a shared temporary folder, the CA the server's
  // certificate comes from, a second unrelated CA, and two signing keys. Each lives behind a raw
  // static pointer until TearDownTestSuite.
  static void SetUpTestSuite() {
    shared_ = new test::TempDir();
    ca_ = new test::TestCa(test::TestCa::create(shared_->path()));
    const std::string other = shared_->mkdir("other-ca");
    other_ca_ = new test::TestCa(test::TestCa::create(other));
    ours_ = new Key(Key::generate(shared_->path(), "ours"));
    theirs_ = new Key(Key::generate(shared_->path(), "theirs"));
  }
  // shared_ is deleted last, after the CAs and keys that were created inside its folder.
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    delete other_ca_;
    delete ca_;
    delete shared_;
  }

  // The server is built with the suite CA. The three routes below read fixture state under mutex_.
  // state_ is already made by its member initialiser before this body runs.
  UpdatesTest() : server_(*ca_) {
    // Sets entered_ and notifies, so wait_until_manifest_requested can see that a check reached
    // the server. It then blocks while hold_manifest_ is set. The wait releases mutex_, so
    // release_manifest and the other helpers can still take it.
    server_.get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_manifest_; });
      // For status 302 the reply points at /elsewhere. That route counts its hits in elsewhere_,
      // so a test can show that the redirect was never followed.
      if (manifest_status_ == 302) res.set_redirect(server_.url("/elsewhere"));
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    server_.get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      // elsewhere_ is atomic because the server thread increments it without mutex_ while the test
      // thread reads it.
      ++elsewhere_;
      res.set_content(json{{"version", "9.0.0"}}.dump(), "application/json");
    });
    // req.matches[1] is the captured file name. The lookup runs under mutex_ because publish() may
    // replace entries from the test thread. An unknown name answers 404.
    server_.get("/pkg/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = packages_.find(req.matches[1]);
      if (it == packages_.end()) {
        res.status = 404;
        return;
      }
      serve(it->second, res);
    });
    // Each test starts outside any sandbox and any AppImage, whatever the runner's own environment
    // holds.
    ScopedEnvs();
  }

  // Releases any held manifest request, so no server thread stays blocked in the wait while the
  // fixture's members, the server among them, are destroyed.
  ~UpdatesTest() override { release_manifest(); }

  // Re-emplacing replaces the previous ScopedEnv in each optional. The cases use a null value to
  // mean that the variable is absent.
  void ScopedEnvs() {
    sandbox_.emplace("APP_SANDBOX_CONTAINER_ID", nullptr);
    appimage_.emplace("APPIMAGE", nullptr);
    appdir_.emplace("APPDIR", nullptr);
  }

  // Copies the bytes into a shared_ptr, so every provider lambda owns the data however long the
  // server keeps calling it. This is needed because the providers run after the handler has
  // returned.
  static void serve(const Package& package, httplib::Response& res) {
    auto data = std::make_shared<std::string>(package.bytes);
    const std::size_t size = data->size();
    switch (package.serve) {
      case Serve::Length:
        res.set_content_provider(size, "application/octet-stream",
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   // Each call sends at most kChunk bytes from the offset. For
                                   // example, 50'000 bytes go out as 16'384, 16'384, 16'384 and
                                   // 848.
                                   sink.write(data->data() + offset, std::min(length, kChunk));
                                   return true;
                                 });
        break;
      // No length is announced. The client sees the total as unknown, which shows up as a null
      // total in progress, and done() ends the body once the offset reaches the size.
      case Serve::Chunked:
        res.set_chunked_content_provider(
            "application/octet-stream", [data](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= data->size()) {
                sink.done();
                return true;
              }
              sink.write(data->data() + offset, std::min(kChunk, data->size() - offset));
              return true;
            });
        break;
      case Serve::Cut:
        // Announces the whole length, then the connection drops half-way.
        res.set_content_provider(size, "application/octet-stream",
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   // Returning false aborts the reply. For 100'000 bytes, writes
                                   // start at offsets 0, 16'384, 32'768 and 49'152, so 65'536
                                   // bytes arrive before offset 65'536 is past the half.
                                   if (offset >= data->size() / 2) return false;
                                   sink.write(data->data() + offset, std::min(length, kChunk));
                                   return true;
                                 });
        break;
      case Serve::Status500:
        // The body comes with a failure status, so a download must fail on the status and not on
        // the bytes.
        res.status = 500;
        res.set_content("broken", "text/plain");
        break;
      case Serve::Oversized:
        // Announces one byte more than the package cap and streams zeros. The client has to refuse
        // from the length or stop at the cap.
        res.set_content_provider(updates::kMaxPackageBytes + 1, "application/octet-stream",
                                 [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   const std::string zeros(std::min(length, kChunk), '\0');
                                   sink.write(zeros.data(), zeros.size());
                                   return true;
                                 });
        break;
    }
  }

  // --- the server's content ---
  void set_manifest(const json& manifest, int status = 200) {
    // Under mutex_ because the manifest handler reads manifest_ and manifest_status_ on a server
    // thread.
    std::lock_guard lock(mutex_);
    manifest_ = manifest.dump();
    manifest_status_ = status;
  }
  void set_manifest_text(std::string text, int status = 200) {
    // Used for bodies that are not valid JSON, or that are empty.
    std::lock_guard lock(mutex_);
    manifest_ = std::move(text);
    manifest_status_ = status;
  }
  // A manifest offering `version` for our platform (and another one).
  json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    // The extra windows entry, whose URL ends in ".exe", lets a test show that the updater picks
    // only the linux-x86_64 entry. Both entries carry the same signature.
    return json{{"version", version},
                {"notes", "Notes"},
                {"pub_date", "2024-05-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                  {"windows-x86_64", {{"url", url + ".exe"}, {"signature", signature}}}}}};
  }
  // The trusted comment a release of `version` is signed with.
  static std::string signed_as(const std::string& version) {
    // Tab-separated words: a timestamp, then the version word and the file word separated by a
    // space. This is the trusted comment of every publish() unless a comment is passed.
    return "timestamp:1714557600\tversion:" + version + " file:quillmere-" + version + ".AppImage";
  }
  // The Base64 signature file of a small package signed as `version`.
  std::string signature_for(const std::string& version) {
    // Signs a throwaway file whose bytes are never served. The result is only good for checks that
    // verify the signature's own form and trusted comment. The signed file and the .minisig it
    // produces are both removed, and the signature text is Base64-encoded as the manifest carries
    // it.
    const std::string path = data_.path() + "/signed-" + version;
    write_text(path, "package " + version);
    const std::string sig = ours_->sign(path, signed_as(version));
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".minisig");
    return base64(sig);
  }
  // Publishes a signed package of `bytes` as `version`; `served` replaces
  // the bytes the server sends, `signature` edits the signature file,
  // `comment` replaces the trusted comment.
  void publish(const std::string& version, const std::string& bytes, Serve serve = Serve::Length,
               const Key* signer = nullptr,
               std::function<std::string(const std::string&)> served = nullptr,
               std::function<std::string(const std::string&)> edit_signature = nullptr,
               std::optional<std::string> comment = std::nullopt) {
    // Signs the bytes with ours_ unless another signer is given. It then optionally edits the
    // signature, stores the package and replaces the manifest with an offer of `version` pointing
    // at it. Each call replaces the previous offer.
    const std::string name = "quillmere-" + version + ".AppImage";
    const std::string path = data_.path() + "/" + name;
    write_text(path, bytes);
    // The comment argument lets a case sign with any trusted comment, including one that names
    // another version or none.
    std::string sig = (signer ? signer : ours_)->sign(path, comment.value_or(signed_as(version)));
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".minisig");
    if (edit_signature) sig = edit_signature(sig);
    {
      std::lock_guard lock(mutex_);
      // served is applied after signing. A flipped byte therefore makes the served package differ
      // from the signed one while the signature itself stays valid.
      packages_[name] = Package{served ? served(bytes) : bytes, serve};
    }
    set_manifest(manifest(version, server_.url("/pkg/" + name), base64(sig)));
  }

  // Keeps manifest requests waiting until released.
  void hold_manifest() {
    // entered_ is reset here so that a later wait sees only a request made after this call.
    std::lock_guard lock(mutex_);
    hold_manifest_ = true;
    entered_ = false;
  }
  void wait_until_manifest_requested() {
    std::unique_lock lock(mutex_);
    // The timeout scales with the build. When the ASSERT fails it returns only from this helper,
    // so the test goes on.
    ASSERT_TRUE(changed_.wait_for(lock, test::scaled(30s), [this] { return entered_; }));
  }
  void release_manifest() {
    // notify_all wakes every handler blocked in the manifest route, not just one.
    std::lock_guard lock(mutex_);
    hold_manifest_ = false;
    changed_.notify_all();
  }

  // --- the updater ---
  updates::Updater updater() const {
    // Running version "1.0.2", which is the "current" value in kUpToDate. The key is ours_, and
    // the CA file is the one the server's certificate chains to.
    return updates::Updater{server_.url("/updates/latest.json"), ours_->pub_base64, "1.0.2",
                            ca_->ca_file};
  }
  // Injects the clock, the executable reader and a restart that only records its argument, so no
  // test ever replaces its own process. restarts_ is written under mutex_ because restarts may
  // come from other threads.
  std::shared_ptr<updates::Updates> make_state(std::optional<updates::Updater> with) {
    updates::Updates::Options options;
    options.updater = std::move(with);
    options.clock = [this] { return now_.load(); };
    options.restart = [this](const std::string& program) {
      std::lock_guard lock(mutex_);
      restarts_.push_back(program);
    };
    options.executable = [this] { return executable_; };
    return std::make_shared<updates::Updates>(std::move(options));
  }

  // Stays absent until something saves. Cases remove_all it to start from "never checked".
  std::string data_dir() const { return data_.path() + "/com.quillmere"; }
  Saved saved() const { return updates::load(data_dir()); }
  void store(const Saved& s) { updates::save(data_dir(), s); }

  // Round-trips the reply through dump and parse, so tests can index fields such as in_place.
  std::expected<json, std::string> check(bool manual) {
    auto answer = updates::update_check(data_dir(), *state_, manual);
    if (!answer) return std::unexpected(answer.error());
    return json::parse(answer->to_json().dump());
  }
  // Gives the exact JSON text, so the comparisons cover key order, spelling and null values too.
  // Failures appear as "error: " followed by the error.
  std::string check_text(bool manual) {
    auto answer = updates::update_check(data_dir(), *state_, manual);
    return answer ? answer->to_json().dump() : "error: " + answer.error();
  }
  // Clears progress_ but not progress_json_. A test that reads progress_json_ clears it itself.
  std::expected<void, std::string> download() {
    progress_.clear();
    return updates::update_download(*state_, [this](const updates::Progress& p) {
      progress_.push_back(p);
      progress_json_.push_back(p.to_json().dump());
    });
  }

  // A fake installed AppImage, named by $APPIMAGE, that this run comes
  // from: its mount ($APPDIR) holds the running executable.
  std::string install_fake_appimage(const std::string& content = "#!/bin/sh\necho old\n") {
    // Installs the case where this run comes from its own AppImage. $APPIMAGE names a 0755 script
    // under apps_, and $APPDIR names a fresh mount. The running executable lies inside that
    // mount's usr/bin.
    const std::string folder = apps_.mkdir("Applications");
    const std::string path = folder + "/Quillmere.AppImage";
    write_text(path, content);
    ::chmod(path.c_str(), 0755);
    appimage_.emplace("APPIMAGE", path.c_str());
    const std::string mount = mount_point("Quillmere");
    appdir_.emplace("APPDIR", mount.c_str());
    executable_ = mount + "/usr/bin/quillmere";
    return path;
  }
  // A mounted AppImage's folder with its program in usr/bin.
  std::string mount_point(const std::string& name) {
    // The mount folder gets a usr/bin holding both a file of the given name and the program file
    // that executable_ paths name. An executable path inside it therefore exists.
    const std::string mount = mounts_.mkdir(".mount_" + name);
    std::filesystem::create_directories(mount + "/usr/bin");
    write_text(mount + "/usr/bin/" + name, "program");
    write_text(mount + "/usr/bin/quillmere", "program");
    return mount;
  }

  // Shared by all tests of the suite and set only in SetUpTestSuite.
  static test::TempDir* shared_;
  static test::TestCa* ca_;
  static test::TestCa* other_ca_;
  static Key* ours_;
  static Key* theirs_;

  test::TempDir data_;
  test::TempDir apps_;
  test::TempDir mounts_;
  test::HttpsServer server_;
  // Each optional holds one environment variable's setting for as long as the fixture or a case
  // keeps it.
  std::optional<test::ScopedEnv> sandbox_, appimage_, appdir_;
  // What /proc/self/exe would name; none of the fixture's files until an
  // AppImage is installed.
  std::string executable_ = "/nonexistent/quillmere";
  // Atomic because the clock lambda is called from check threads that tests start with std::async.
  std::atomic<std::uint64_t> now_{kNow};
  std::atomic<int> elsewhere_{0};
  // Made in declaration order, after server_ and the other members it uses. A case replaces it to
  // change the updater.
  std::shared_ptr<updates::Updates> state_ = make_state(updater());

  // Guards every field below it. changed_ signals both a request entering the manifest route and
  // its release.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string manifest_;
  int manifest_status_ = 200;
  bool hold_manifest_ = false;
  bool entered_ = false;
  // Keyed by package file name, as requested under /pkg/.
  std::map<std::string, Package> packages_;
  std::vector<std::string> restarts_;
  std::vector<updates::Progress> progress_;
  std::vector<std::string> progress_json_;
};

test::TempDir* UpdatesTest::shared_ = nullptr;
test::TestCa* UpdatesTest::ca_ = nullptr;
test::TestCa* UpdatesTest::other_ca_ = nullptr;
Key* UpdatesTest::ours_ = nullptr;
Key* UpdatesTest::theirs_ = nullptr;

// The reply for an offer that is not newer than the running "1.0.2".
const std::string kUpToDate = R"({"status":"up_to_date","current":"1.0.2"})";
const std::string kNotDue = R"({"status":"not_due"})";

// --- when a check is due ---

struct DueCase {
  const char* name;
  // In seconds, added to kNow. For example, -3'600 stores kNow - 3'600, and +5'000 stores a time
  // in the future.
  std::optional<std::int64_t> last_check_offset;  // from now; none: no file
  bool manual;
  // Whether the check asks the server and stores kNow.
  bool runs;
};

// An automatic check runs when the stored time is at least 86'400 s old, missing, or later than
// now. A manual check always runs. The cases at -86'399 and -86'400 bracket that boundary.
TEST_F(UpdatesTest, AnAutomaticCheckRunsOncePerDayAndNeverAsksTheServerWhenNotDue) {
  // Offers the running version, so every check that runs answers up to date even though the
  // signature is only a placeholder.
  set_manifest(manifest("1.0.2", server_.url("/pkg/x"), "c2ln"));
  const std::vector<DueCase> cases{
      {"never checked", std::nullopt, false, true},
      {"an hour ago", -3'600, false, false},
      {"86,399 s ago", -86'399, false, false},
      {"86,400 s ago", -86'400, false, true},
      {"two days ago", -172'800, false, true},
      {"just now", 0, false, false},
      {"a clock set back", +5'000, false, true},
      {"an hour ago, asked by the user", -3'600, true, true},
      {"just now, asked by the user", 0, true, true},
  };
  for (const auto& c : cases) {
    // Each case starts with no state file. Only the cases with an offset then write one.
    std::filesystem::remove_all(data_dir());
    if (c.last_check_offset) {
      // The offset is added in signed arithmetic before the cast. For example, -86'400 stores kNow
      // - 86'400.
      store(Saved{static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + *c.last_check_offset),
                  "0.9.0"});
    }
    // For "never checked" this is whatever load returns with no file.
    const Saved before = saved();
    const int requests = server_.requests();
    now_ = kNow;
    EXPECT_EQ(check_text(c.manual), c.runs ? kUpToDate : kNotDue) << c.name;
    EXPECT_EQ(server_.requests() - requests, c.runs ? 1 : 0) << c.name;
    if (c.runs) {
      // A check that runs stores only the time and keeps the dismissed version.
      EXPECT_EQ(saved(), (Saved{kNow, before.dismissed})) << c.name;
    } else {
      EXPECT_EQ(saved(), before) << c.name << ": a check that is not due writes nothing";
    }
  }
}

// --- what a check answers ---

struct AnswerCase {
  const char* name;
  // Sets up the server, the environment or state_ after the loop's reset.
  std::function<void(UpdatesTest&)> arrange;
  std::string answer;  // the reply's JSON text, or "error: " and the error
  // Whether last_check moves to kNow or keeps the value it had before the check.
  bool stores_last_check;
};

// Each arrangement runs on a fresh state with a state file last checked 100'000 s ago, so every
// automatic check is due.
TEST_F(UpdatesTest, CheckAnswers) {
  const std::string url = "/pkg/quillmere-1.0.3.AppImage";
  // Builds an arrangement that offers `version`, with a signature made for that version's trusted
  // comment. Only the check runs here, so the package URL is never fetched.
  auto offer = [url](const char* version) {
    return [url, version](UpdatesTest& t) {
      t.set_manifest(t.manifest(version, t.server_.url(url), t.signature_for(version)));
    };
  };
  // Runs two arrangements in order, so the later one can override what the first set.
  auto then = [](auto first, auto second) {
    return [first, second](UpdatesTest& t) {
      first(t);
      second(t);
    };
  };
  auto dismissed = [](const char* version) {
    // Also stores last_check 0, overwriting the loop's value, which keeps the check due.
    return [version](UpdatesTest& t) { t.store(Saved{0, version}); };
  };
  const std::vector<AnswerCase> cases{
      {"a newer version", offer("1.0.3"),
       R"({"status":"available","version":"1.0.3","current":"1.0.2","dismissed":false,"in_place":false})",
       true},
      {"a newer version for an AppImage",
       then(offer("1.0.3"), [](UpdatesTest& t) { t.install_fake_appimage(); }),
       R"({"status":"available","version":"1.0.3","current":"1.0.2","dismissed":false,"in_place":true})",
       true},
      {"the dismissed version", then(offer("1.2.3"), dismissed("1.2.3")),
       R"({"status":"available","version":"1.2.3","current":"1.0.2","dismissed":true,"in_place":false})",
       true},
      {"a version after the dismissed one", then(offer("1.2.4"), dismissed("1.2.3")),
       R"({"status":"available","version":"1.2.4","current":"1.0.2","dismissed":false,"in_place":false})",
       true},
      {"a pre-release of the next version", offer("1.0.3-rc.1"),
       R"({"status":"available","version":"1.0.3-rc.1","current":"1.0.2","dismissed":false,"in_place":false})",
       true},
      {"the running version", offer("1.0.2"), kUpToDate, true},
      {"an older version", offer("1.0.1"), kUpToDate, true},
      {"the running version's pre-release", offer("1.0.2-rc.9"), kUpToDate, true},
      {"no entry for this platform",
       [](UpdatesTest& t) {
         // The only platform listed is another one, so there is nothing for this one and the
         // answer is up to date.
         t.set_manifest(json{{"version", "2.0.0"},
                             {"platforms", {{"darwin-aarch64", {{"url", "https://x/y"}, {"signature", "s"}}}}}});
       },
       kUpToDate, true},
      {"server error", [](UpdatesTest& t) { t.set_manifest_text("oops", 500); },
       "error: update_check_failed", false},
      {"not found", [](UpdatesTest& t) { t.set_manifest_text("", 404); },
       "error: update_check_failed", false},
      {"a redirect is not followed",
       [](UpdatesTest& t) { t.set_manifest(json::object(), 302); }, "error: update_check_failed",
       false},
      {"malformed manifest", [](UpdatesTest& t) { t.set_manifest_text(R"({"version":)"); },
       "error: update_check_failed", false},
      {"manifest without a version",
       [](UpdatesTest& t) { t.set_manifest(json{{"url", "https://x/y"}, {"signature", "s"}}); },
       "error: update_check_failed", false},
      {"a server our CA list does not vouch for",
       then(offer("1.0.3"),
            [](UpdatesTest& t) {
              // A CA that did not issue the server's certificate, so the TLS handshake fails.
              auto u = t.updater();
              u.ca_file = other_ca_->ca_file;
              t.state_ = t.make_state(u);
            }),
       "error: update_check_failed", false},
      {"sandboxed (empty value)",
       then(offer("1.0.3"), [](UpdatesTest& t) { t.sandbox_.emplace("APP_SANDBOX_CONTAINER_ID", ""); }),
       R"({"status":"disabled"})", false},
      {"sandboxed", then(offer("1.0.3"),
                         [](UpdatesTest& t) { t.sandbox_.emplace("APP_SANDBOX_CONTAINER_ID", "x"); }),
       R"({"status":"disabled"})", false},
      {"no update endpoint in the build",
       then(offer("1.0.3"), [](UpdatesTest& t) { t.state_ = t.make_state(std::nullopt); }),
       R"({"status":"disabled"})", false},
      {"a plain http endpoint",
       then(offer("1.0.3"),
            [](UpdatesTest& t) {
              auto u = t.updater();
              // The endpoint's scheme is refused before any request is made. PORT in the expected
              // text stands for the port number filled in at the check.
              u.endpoint = "http://127.0.0.1:" + std::to_string(t.server_.port()) + "/updates/latest.json";
              t.state_ = t.make_state(u);
            }),
       "error: the update endpoint http://127.0.0.1:PORT/updates/latest.json is not an https address",
       false},
      {"a broken public key",
       then(offer("1.0.3"),
            [](UpdatesTest& t) {
              auto u = t.updater();
              // A value that does not parse as a minisign public key.
              u.public_key = "bm90IGEga2V5";
              t.state_ = t.make_state(u);
            }),
       "error: invalid update public key: the public key is not a minisign public-key file",
       false},
  };
  for (const auto& c : cases) {
    // Resets the environment and the state, so no earlier case's AppImage, sandbox or updater
    // carries over.
    ScopedEnvs();
    state_ = make_state(updater());
    std::filesystem::remove_all(data_dir());
    // 100'000 s is more than 86'400 s, so an automatic check is due.
    store(Saved{kNow - 100'000, std::nullopt});
    c.arrange(*this);
    const std::uint64_t before = saved().last_check;
    const int requests = server_.requests();
    std::string answer = check_text(false);
    std::string expected = c.answer;
    if (auto at = expected.find("PORT"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(server_.port()));
    }
    EXPECT_EQ(answer, expected) << c.name;
    EXPECT_EQ(saved().last_check, c.stores_last_check ? kNow : before) << c.name;
    // Disabled, endpoint and key errors are decided before any network use, so those cases must
    // not add a request.
    if (c.answer.find("disabled") != std::string::npos || c.answer.find("error: the") == 0 ||
        c.answer.find("error: invalid") == 0) {
      EXPECT_EQ(server_.requests(), requests) << c.name << ": nothing is asked of the server";
    }
  }
  // Checked once after all cases, covering the 302 case.
  EXPECT_EQ(elsewhere_.load(), 0) << "the redirect's target was never fetched";
}

// A check that finds a newer offer replaces the pending update, its URL included. An up-to-date
// answer and a failed check both leave the pending update as it was.
TEST_F(UpdatesTest, ALaterCheckReplacesThePendingUpdateAndOneFindingNothingKeepsIt) {
  set_manifest(manifest("1.0.3", server_.url("/pkg/a"), signature_for("1.0.3")));
  ASSERT_TRUE(check(true));
  EXPECT_EQ(state_->pending()->version, "1.0.3");
  set_manifest(manifest("1.0.4", server_.url("/pkg/b"), signature_for("1.0.4")));
  ASSERT_TRUE(check(true));
  EXPECT_EQ(state_->pending()->version, "1.0.4");
  EXPECT_EQ(state_->pending()->url, server_.url("/pkg/b"));
  set_manifest(manifest("1.0.2", server_.url("/pkg/c"), "c2ln"));
  EXPECT_EQ(check_text(true), kUpToDate);
  EXPECT_EQ(state_->pending()->version, "1.0.4");
  // A failed check is an error, not a reply, and it leaves the pending update untouched.
  set_manifest_text("", 500);
  EXPECT_FALSE(check(true));
  EXPECT_EQ(state_->pending()->version, "1.0.4");
}

// --- dismissals and the state file under concurrency ---

TEST_F(UpdatesTest, ADismissalMadeDuringACheckIsKept) {
  // The last check is more than a day old, so the automatic check below runs. The dismissed
  // version is one older than the offer.
  store(Saved{kNow - 100'000, "1.0.1"});
  set_manifest(manifest("1.0.3", server_.url("/pkg/a"), signature_for("1.0.3")));
  hold_manifest();
  // The check blocks inside the manifest route until it is released.
  auto checking = std::async(std::launch::async, [this] { return check_text(false); });
  wait_until_manifest_requested();

  // The user closes the card of 1.0.3 while the check waits for the server.
  updates::update_dismiss(data_dir(), "1.0.3");
  // The dismissal is written at once, while the check is still waiting on the server.
  EXPECT_EQ(saved(), (Saved{kNow - 100'000, "1.0.3"}));
  // The time is moved on before the release, so the stored time shows that the check reads the
  // clock after the reply and not before.
  now_ = kNow + 7;
  release_manifest();

  // The reply already sees the dismissal made during the check.
  EXPECT_EQ(checking.get(),
            R"({"status":"available","version":"1.0.3","current":"1.0.2","dismissed":true,"in_place":false})");
  // The check rewrote only last_check. It did not write back an older copy of the dismissed
  // version.
  EXPECT_EQ(saved(), (Saved{kNow + 7, "1.0.3"})) << "the check changed only the time";

  // A dismissal keeps the time of the last check.
  updates::update_dismiss(data_dir(), "1.0.4");
  // A dismissal replaces only the version.
  EXPECT_EQ(saved(), (Saved{kNow + 7, "1.0.4"}));
}

TEST_F(UpdatesTest, ChecksAndDownloadsRunOneAtATime) {
  // Offers the running version, so nothing becomes pending for the download.
  set_manifest(manifest("1.0.2", server_.url("/pkg/a"), "c2ln"));
  hold_manifest();
  // The first check holds the updater's lock while it waits in the manifest route.
  auto first = std::async(std::launch::async, [this] { return check_text(true); });
  wait_until_manifest_requested();
  auto second = std::async(std::launch::async, [this] { return check_text(false); });
  // Both the second check and the download are started while that lock is held.
  auto download_done = std::async(std::launch::async, [this] { return download(); });
  // Neither the second check nor the download reach the server while the
  // first check holds the lock.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  // 0 ms is enough here, since the 300 ms wait above has already passed.
  EXPECT_EQ(download_done.wait_for(0ms), std::future_status::timeout);
  // Only the first check's request has reached the server.
  EXPECT_EQ(server_.requests(), 1);
  release_manifest();
  EXPECT_EQ(first.get(), kUpToDate);
  // The second check is automatic and runs after the first stored kNow, so it is not due.
  EXPECT_EQ(second.get(), kNotDue) << "the first check stored its time before the second ran";
  // After an up-to-date answer nothing is pending, so the download fails without a request.
  EXPECT_EQ(download_done.get(), std::unexpected(std::string("update_failed")));
  EXPECT_EQ(server_.requests(), 1);
}

// --- downloads ---

TEST_F(UpdatesTest, ProgressIsCumulativeWithTheAnnouncedTotalOrNullAndPaced) {
  // Several MB in 16 KiB pieces: hundreds of chunks, while the page should
  // hear at most one message per whole percent or per 100 ms, and the end.
  std::string bytes(6'000'000, '\0');
  // Uses i * 7 truncated to char rather than a single value, so a piece written at the wrong
  // offset would change the installed bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // Runs once with an announced length and once chunked. Each round publishes a new version and
  // installs a fresh AppImage.
  for (Serve serve : {Serve::Length, Serve::Chunked}) {
    const bool chunked = serve == Serve::Chunked;
    const std::string path = install_fake_appimage();
    publish(chunked ? "1.0.4" : "1.0.3", bytes, serve);
    ASSERT_TRUE(check(true));
    // download() does not clear progress_json_, so it is cleared here.
    progress_json_.clear();
    const auto start = std::chrono::steady_clock::now();
    auto done = download();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(done) << done.error();
    ASSERT_GE(progress_.size(), 1u);
    // Allows one message per started 100 ms. For example, 450 ms allows 5.
    const std::size_t by_time = static_cast<std::size_t>(elapsed.count() / 100) + 1;
    // With a known total there are at most 101 percent steps, 0 to 100, plus the timed messages;
    // chunked allows only 1 plus the timed ones. For example, 450 ms allows 106 and 6.
    EXPECT_LE(progress_.size(), (chunked ? 1u : 101u) + by_time)
        << "messages for " << bytes.size() / kChunk << " chunks in " << elapsed.count() << " ms";
    std::uint64_t last = 0;
    for (const auto& p : progress_) {
      // Each message carries the total received so far, strictly growing from 0.
      EXPECT_GT(p.downloaded, last) << "cumulative and growing";
      last = p.downloaded;
      // The total is the announced length, or unknown for the chunked reply.
      EXPECT_EQ(p.total, chunked ? std::nullopt : std::optional<std::uint64_t>(bytes.size()));
    }
    EXPECT_EQ(last, bytes.size());
    // The last message always reports the whole package, even when pacing held back the ones
    // before it.
    EXPECT_EQ(progress_json_.back(), chunked ? R"({"downloaded":6000000,"total":null})"
                                             : R"({"downloaded":6000000,"total":6000000})");
    EXPECT_EQ(read_text(path), bytes);
  }
  // The request asked for the package as bytes.
  auto headers = server_.last_headers();
  // These headers are from the last request, the chunked download.
  auto accept = headers.find("Accept");
  ASSERT_NE(accept, headers.end());
  EXPECT_EQ(accept->second, "application/octet-stream");
}

// A download with nothing pending fails, both before any check and after an up-to-date one.
TEST_F(UpdatesTest, ADownloadWithoutAFoundUpdateAsksNothing) {
  install_fake_appimage();
  EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
  set_manifest(manifest("1.0.2", server_.url("/pkg/a"), "c2ln"));
  EXPECT_EQ(check_text(true), kUpToDate);
  EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
  // Neither download sent a request, and the progress callback never ran.
  EXPECT_EQ(server_.requests(), 1) << "only the check";
  EXPECT_TRUE(progress_.empty());
}

TEST_F(UpdatesTest, ASandboxedDownloadIsRefusedAtOnce) {
  publish("1.0.3", "new");
  ASSERT_TRUE(check(true));
  // An empty value counts as sandboxed, as it does at the check.
  sandbox_.emplace("APP_SANDBOX_CONTAINER_ID", "");
  const int requests = server_.requests();
  EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
  // The refusal comes before any request.
  EXPECT_EQ(server_.requests(), requests);
}

TEST_F(UpdatesTest, WithoutAnAppImageThePackageIsDownloadedAndVerifiedButNotInstalled) {
  // No AppImage is installed, so $APPIMAGE stays unset and the offer is not in place.
  publish("1.0.3", std::string(50'000, 'n'));
  auto answer = check(false);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["in_place"], false);
  const auto before = names_in(data_.path());
  // The package is fetched and verified, and only installing fails.
  EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
  EXPECT_EQ(progress_.back().downloaded, 50'000u) << "the whole package came";
  // Besides the state folder, the download leaves no file in the data folder.
  EXPECT_EQ(names_in(data_.path()), before) << "nothing was written";
}

struct PackageFault {
  const char* name;
  // How the server sends the package.
  Serve serve;
  // Signs with this key instead of ours_ when set.
  const Key* signer;
  // Replaces the bytes sent after signing.
  std::function<std::string(const std::string&)> served;
  // Edits the Base64-decoded signature text before it enters the manifest.
  std::function<std::string(const std::string&)> signature;
  // The signature's own faults show before any download: the check fails.
  bool refused_by_check = false;
};

// Faults in the package itself fail only at the download. After every fault the AppImage keeps its
// inode, time, mode and bytes, and no sibling file is left behind.
TEST_F(UpdatesTest, EveryBadPackageLeavesTheInstalledProgramUntouched) {
  const std::string bytes(100'000, 'N');
  // Index 2 is the trusted comment line, the one the test further down rewrites with a "trusted
  // comment: " prefix.
  auto edit_line = [](std::size_t index, std::function<std::string(std::string)> f) {
    return [index, f](const std::string& sig) {
      auto l = lines(sig);
      l[index] = f(l[index]);
      return join(l);
    };
  };
  // The flip at offset 12'345 XORs 0x20, a change made after signing.
  const std::vector<PackageFault> cases{
      {"one flipped byte in the file", Serve::Length, nullptr,
       [](std::string b) { b[12'345] ^= 0x20; return b; }, nullptr},
      {"signed with another key", Serve::Length, theirs_, nullptr, nullptr, true},
      {"a changed trusted comment", Serve::Length, nullptr, nullptr,
       edit_line(2, [](std::string l) { return l + " (patched)"; }), true},
      {"a truncated signature", Serve::Length, nullptr, nullptr,
       [](const std::string& s) { return s.substr(0, s.size() / 2); }, true},
      {"a cut download", Serve::Cut, nullptr, nullptr, nullptr},
      {"a server error", Serve::Status500, nullptr, nullptr, nullptr},
      {"a package over the size cap", Serve::Oversized, nullptr, nullptr, nullptr},
  };
  // One AppImage serves all cases. Its snapshot and its folder listing are taken before any of
  // them.
  const std::string target = install_fake_appimage();
  const FileState original = FileState::of(target);
  const auto folder = names_in(std::filesystem::path(target).parent_path());
  for (const auto& c : cases) {
    // A fresh state, so a pending update from the previous case cannot be downloaded.
    state_ = make_state(updater());
    publish("1.0.3", bytes, c.serve, c.signer, c.served, c.signature);
    if (c.refused_by_check) {
      EXPECT_EQ(check_text(true), "error: update_check_failed") << c.name;
    } else {
      ASSERT_TRUE(check(true)) << c.name;
    }
    // When the check refused, nothing is pending, and the download fails too.
    EXPECT_EQ(download(), std::unexpected(std::string("update_failed"))) << c.name;
    EXPECT_EQ(FileState::of(target), original) << c.name;
    EXPECT_EQ(names_in(std::filesystem::path(target).parent_path()), folder)
        << c.name << ": no file was left beside it";
  }
  // The same package, correctly signed and served, installs.
  publish("1.0.3", bytes);
  ASSERT_TRUE(check(true));
  EXPECT_TRUE(download());
  EXPECT_EQ(read_text(target), bytes);
}

TEST_F(UpdatesTest, InstallReplacesTheAppImageInOneRenameAndRestartStartsIt) {
  const std::string target = install_fake_appimage();
  // Taken before the open stream and the chmod below, so later inode and content comparisons refer
  // to the untouched file.
  const FileState old = FileState::of(target);
  // The running program keeps its file open; it must keep reading the old one.
  std::ifstream running(target, std::ios::binary);
  ::chmod(target.c_str(), 0700);

  // The package's first line differs from the installed script's, so the content check below
  // cannot pass by accident.
  const std::string bytes = "#!/bin/sh\necho new\n" + std::string(30'000, '#');
  publish("1.0.3", bytes);
  // No state file exists yet, so this automatic check is due.
  ASSERT_TRUE(check(false));
  auto done = download();
  ASSERT_TRUE(done) << done.error();

  // A fresh snapshot of whatever file now holds the AppImage's name.
  const FileState now = FileState::of(target);
  EXPECT_EQ(now.content, bytes);
  // The new file gets 0755 even though the old one had been set to 0700.
  EXPECT_EQ(now.mode, 0755u);
  EXPECT_NE(now.inode, old.inode) << "a new file took the name; the old one was not written";
  // The stream opened before the install still reads the old file's bytes.
  std::string seen((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, old.content);
  // No temporary file is left beside the replaced AppImage.
  EXPECT_EQ(names_in(std::filesystem::path(target).parent_path()),
            std::vector<std::string>{"Quillmere.AppImage"});

  // Restart starts the replaced AppImage, not the running executable.
  EXPECT_TRUE(updates::update_restart(*state_));
  // The restart is handed the AppImage's path, not executable_.
  EXPECT_EQ(restarts_, std::vector<std::string>{target});
}

// When $APPIMAGE names a symlink, the file behind the link is replaced and the link itself stays a
// link.
TEST_F(UpdatesTest, AnAppImageReachedThroughALinkIsReplacedBehindTheLink) {
  const std::string real = install_fake_appimage();
  const std::string link = apps_.path() + "/quillmere";
  // The link sits in apps_, outside the AppImage's own folder.
  std::filesystem::create_symlink(real, link);
  appimage_.emplace("APPIMAGE", link.c_str());
  publish("1.0.3", "linked new");
  ASSERT_TRUE(check(true));
  ASSERT_TRUE(download());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_text(real), "linked new");
}

TEST_F(UpdatesTest, InstallFailuresAnswerUpdateFailed) {
  // Moving $APPIMAGE later leaves this run's mount and executable unchanged.
  install_fake_appimage();  // this run's mount and executable
  publish("1.0.3", "new");
  ASSERT_TRUE(check(true));
  const std::string folder = apps_.mkdir("odd");
  // A missing file and a folder. Both fail the download, and nothing is created in the folder.
  for (const std::string& target : {folder + "/missing.AppImage", folder}) {
    appimage_.emplace("APPIMAGE", target.c_str());
    EXPECT_EQ(download(), std::unexpected(std::string("update_failed"))) << target;
  }
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

TEST_F(UpdatesTest, RestartWithoutAnAppImageRestartsThisExecutableAndRefusesABrokenOne) {
  // Without an AppImage the restart succeeds and records an empty program.
  EXPECT_TRUE(updates::update_restart(*state_));
  const std::string path = install_fake_appimage();
  ::chmod(path.c_str(), 0644);
  // Root may execute nothing without an execute bit either.
  EXPECT_EQ(updates::update_restart(*state_), std::unexpected(std::string("update_failed")));
  // The refused restart recorded nothing, so only the first restart's entry is here.
  EXPECT_EQ(restarts_, std::vector<std::string>{""});

  // Options without a restart callback.
  updates::Updates no_restart(updates::Updates::Options{});
  // With no AppImage set, only the missing callback can fail this restart.
  appimage_.emplace("APPIMAGE", nullptr);
  EXPECT_EQ(updates::update_restart(no_restart), std::unexpected(std::string("update_failed")));
}

// --- which AppImage is ours ---

struct InPlaceCase {
  // Shown by SCOPED_TRACE for each case.
  const char* name;
  // Arranges $APPIMAGE, $APPDIR and the running executable around the
  // AppImage `t.install_fake_appimage()` made; answers the file $APPIMAGE
  // names.
  std::function<std::string(UpdatesTest& t, const std::string& ours)> arrange;
  // Whether the check reports in_place and the download installs.
  bool in_place;
};

// The offer is in place only when $APPIMAGE leads to a regular file owned by us and the running
// executable lies inside $APPDIR as a whole path component. Only then do the download and the
// restart use that file.
TEST_F(UpdatesTest, OnlyTheAppImageThisProgramRunsFromIsReplaced) {
  // Only root can give a file to another owner, so the ownership case depends on this.
  const bool root = ::geteuid() == 0;
  // Replaces one variable through its optional.
  auto set = [](std::optional<test::ScopedEnv>& env, const char* name, const std::string& value) {
    env.emplace(name, value.c_str());
  };
  // Another AppImage (a terminal, a launcher) that started us: its file and
  // its mount in the variables, our executable outside that mount.
  auto started_by_another = [set](UpdatesTest& t, const std::string&) {
    // Another program's file that $APPIMAGE now names.
    const std::string other = t.apps_.path() + "/Terminal.AppImage";
    write_text(other, "another program");
    set(t.appimage_, "APPIMAGE", other);
    set(t.appdir_, "APPDIR", t.mount_point("Terminal"));
    // The executable is in a usr/bin under apps_, outside the other program's mount.
    t.executable_ = t.apps_.mkdir("usr/bin") + "/quillmere";
    write_text(t.executable_, "program");
    return other;
  };
  const std::vector<InPlaceCase> cases{
      {"run from its own mount", [](UpdatesTest&, const std::string& ours) { return ours; }, true},
      {"started by another AppImage", started_by_another, false},
      {"without APPDIR",
       [](UpdatesTest& t, const std::string& ours) {
         // Leaves $APPIMAGE on our file, but with $APPDIR unset.
         t.appdir_.emplace("APPDIR", nullptr);
         return ours;
       },
       false},
      {"APPDIR only a name prefix of the executable's folder",
       [set](UpdatesTest& t, const std::string& ours) {
         // The shorter mount's path is a string prefix of the longer one's, yet the executable is
         // not inside it.
         const std::string mount = t.mount_point("Quill");
         const std::string longer = t.mount_point("Quillmere2");
         set(t.appdir_, "APPDIR", mount);
         t.executable_ = longer + "/usr/bin/quillmere";
         return ours;
       },
       false},
      {"an executable that is gone",
       [](UpdatesTest& t, const std::string& ours) {
         // No file exists at that path.
         t.executable_ += ".deleted";
         return ours;
       },
       false},
      {"APPIMAGE names a folder",
       [set](UpdatesTest& t, const std::string&) {
         // A folder whose name looks like an AppImage's.
         const std::string folder = t.apps_.mkdir("Folder.AppImage");
         set(t.appimage_, "APPIMAGE", folder);
         return folder;
       },
       false},
      {"APPIMAGE names nothing",
       [set](UpdatesTest& t, const std::string& ours) {
         set(t.appimage_, "APPIMAGE", ours + ".missing");
         return ours + ".missing";
       },
       false},
      {"APPIMAGE is another user's file",
       [root](UpdatesTest&, const std::string& ours) {
         // As root the file is given away; otherwise it is ours and the
         // case only shows that an owned file is accepted.
         if (root) {
           // The file is handed to ids other than ours.
           EXPECT_EQ(::chown(ours.c_str(), 65534, 65534), 0);
         }
         return ours;
       },
       !root},
      {"APPIMAGE a link to our AppImage",
       [set](UpdatesTest& t, const std::string& ours) {
         // Reached through a link, the file is still ours, and the replacement goes behind the
         // link.
         const std::string link = t.apps_.path() + "/quillmere-link";
         std::filesystem::create_symlink(ours, link);
         set(t.appimage_, "APPIMAGE", link);
         return ours;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvs();
    // Wipes and recreates both folders, so each case's install starts from empty ones.
    std::filesystem::remove_all(apps_.path());
    std::filesystem::remove_all(mounts_.path());
    std::filesystem::create_directories(apps_.path());
    std::filesystem::create_directories(mounts_.path());
    const std::string ours = install_fake_appimage();
    const std::string named = c.arrange(*this, ours);
    // The state is made after the arrangement.
    state_ = make_state(updater());
    restarts_.clear();
    // The named path may be a folder or missing, so its content is read only for a regular file.
    const bool file = std::filesystem::is_regular_file(named);
    const std::string before = file ? read_text(named) : "";

    publish("1.0.3", "new program");
    auto answer = check(true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["in_place"], c.in_place);
    // A download installs exactly when the check said in place.
    EXPECT_EQ(download().has_value(), c.in_place);
    if (file) {
      EXPECT_EQ(read_text(named), c.in_place ? "new program" : before);
    }
    // A restart starts the replaced AppImage, never another program's.
    EXPECT_TRUE(updates::update_restart(*state_));
    // An in-place restart gets $APPIMAGE as set, which may be the link. Otherwise it gets an empty
    // program, meaning this run's own executable.
    EXPECT_EQ(restarts_, std::vector<std::string>{c.in_place ? ::getenv("APPIMAGE") : ""});
  }
}

// Options without an executable override, so appimage() finds the running file through
// /proc/self/exe.
TEST_F(UpdatesTest, TheRunningExecutableIsReadFromProc) {
  // The default reader, against this test program's own file.
  std::error_code ec;
  // The test program's own resolved path.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  updates::Updates::Options options;
  options.updater = updater();
  updates::Updates real(std::move(options));
  const std::string appimage = install_fake_appimage();
  // Both the executable's folder and its parent contain it. mounts_ does not.
  for (const auto& [appdir, ours] :
       std::vector<std::pair<std::string, bool>>{{self.parent_path().string(), true},
                                                 {self.parent_path().parent_path().string(), true},
                                                 {mounts_.path(), false}}) {
    appdir_.emplace("APPDIR", appdir.c_str());
    auto target = real.appimage();
    EXPECT_EQ(target.has_value(), ours) << appdir;
    if (target) {
      // The answer is $APPIMAGE as set by install_fake_appimage.
      EXPECT_EQ(*target, appimage);
    }
  }
}

// --- what a signature vouches for ---

struct SignedAsCase {
  const char* name;
  // Used as is, so the cases control every word.
  std::string comment;  // the trusted comment the package is signed with
  bool offered;
};

// The trusted comment must hold, among words split by spaces or tabs, exactly one word "version:"
// followed by exactly the offered version. The match is case-sensitive, with no pre-release or
// build suffix. Any other comment fails the check itself.
TEST_F(UpdatesTest, ThePackageMustBeSignedAsTheOfferedVersion) {
  const std::vector<SignedAsCase> cases{
      {"the README's form", "version:1.0.3 file:Quillmere-1.0.3-x86_64.AppImage", true},
      {"words split by tabs and spaces", "\ttimestamp:1714557600  version:1.0.3\tfile:q ", true},
      {"only the version", "version:1.0.3", true},
      {"an older signed package offered as new", "version:1.0.1 file:Quillmere-1.0.1-x86_64.AppImage",
       false},
      {"no version named", "timestamp:1714557600\tfile:quillmere-1.0.3.AppImage", false},
      {"the version only in free text", "Quillmere 1.0.3", false},
      {"a pre-release of it", "version:1.0.3-rc.1", false},
      {"a longer version", "version:1.0.30", false},
      {"a version with build data", "version:1.0.3+build.7", false},
      {"two versions", "version:1.0.3 version:1.0.1", false},
      {"the same version twice", "version:1.0.3 version:1.0.3", false},
      {"a word that only ends in it", "oldversion:1.0.3", false},
      {"another case", "Version:1.0.3", false},
      {"an empty comment", "", false},
  };
  // One AppImage for all cases. An accepted case overwrites it with its own bytes.
  const std::string target = install_fake_appimage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = make_state(updater());
    // More than a day ago, so each automatic check is due.
    store(Saved{kNow - 100'000, std::nullopt});
    // The bytes include the comment, so each installed file shows which case wrote it.
    publish("1.0.3", "signed as " + c.comment, Serve::Length, nullptr, nullptr, nullptr, c.comment);
    const int requests = server_.requests();
    if (c.offered) {
      EXPECT_EQ(check_text(false),
                R"({"status":"available","version":"1.0.3","current":"1.0.2","dismissed":false,)"
                R"("in_place":true})");
      EXPECT_TRUE(download());
      EXPECT_EQ(read_text(target), "signed as " + c.comment);
    } else {
      EXPECT_EQ(check_text(false), "error: update_check_failed");
      // A refused offer does not store the check's time.
      EXPECT_EQ(saved().last_check, kNow - 100'000) << "a refused offer is a failed check";
      EXPECT_FALSE(state_->pending()) << "nothing to download";
      EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
      // Only the manifest request was made, and the package was never requested.
      EXPECT_EQ(server_.requests(), requests + 1) << "only the manifest was asked for";
    }
  }
}

// Rewriting a trusted comment breaks the signature, and another key's signature does not verify.
// The download also checks the version claim itself when an update is set as pending directly.
TEST_F(UpdatesTest, AnEditedOrForeignVersionClaimIsRefusedAtTheCheck) {
  install_fake_appimage();
  // The comment of a package signed as 1.0.1 rewritten to name 1.0.3: its
  // own signature no longer matches.
  auto rename_version = [](const std::string& sig) {
    auto l = lines(sig);
    l[2] = "trusted comment: version:1.0.3 file:Quillmere-1.0.3-x86_64.AppImage";
    return join(l);
  };
  // Signed validly as 1.0.1, then the comment is rewritten to claim 1.0.3.
  publish("1.0.3", "old", Serve::Length, nullptr, nullptr, rename_version,
          "version:1.0.1 file:Quillmere-1.0.1-x86_64.AppImage");
  EXPECT_EQ(check_text(true), "error: update_check_failed");
  // Signed as 1.0.3, but with another key.
  publish("1.0.3", "theirs", Serve::Length, theirs_);
  // Signed with the version this offer names, but with theirs_.
  EXPECT_EQ(check_text(true), "error: update_check_failed");
  // Neither refused check left an update pending.
  EXPECT_FALSE(state_->pending());

  // An update whose signature names another version is not installed even
  // when handed to the download directly.
  const std::string target = install_fake_appimage();
  // A valid signature whose comment names 1.0.1.
  publish("1.0.3", "old", Serve::Length, nullptr, nullptr, nullptr, "version:1.0.1");
  // Bypasses the check, which would refuse this offer, by handing the update straight to the
  // download.
  state_->set_pending(updates::Update{
      .version = "1.0.3",
      .url = server_.url("/pkg/quillmere-1.0.3.AppImage"),
      .signature = json::parse(manifest_)["platforms"]["linux-x86_64"]["signature"].get<std::string>(),
      .headers = {}});
  EXPECT_EQ(download(), std::unexpected(std::string("update_failed")));
  // The installed script is still the one install_fake_appimage wrote.
  EXPECT_EQ(read_text(target), "#!/bin/sh\necho old\n");
}

// --- what a crash leaves ---

TEST_F(UpdatesTest, StaleDownloadsBesideOurAppImageAreRemovedAndNothingElse) {
  // Leftovers are removed only beside this run's own AppImage.
  const std::string target = install_fake_appimage();
  const std::string folder = std::filesystem::path(target).parent_path();
  // Writes a file into the AppImage's folder and returns its path.
  auto file = [&](const std::string& name, const std::string& text = std::string(4096, 'x')) {
    write_text(folder + "/" + name, text);
    return folder + "/" + name;
  };
  // Each is a hidden name made of the AppImage's file name, ".update-", and six letters or digits.
  const std::vector<std::string> stale{".Quillmere.AppImage.update-Ab12Cd",
                                       ".Quillmere.AppImage.update-XXXXXX",
                                       ".Quillmere.AppImage.update-0zZ9aA"};
  for (const auto& name : stale) file(name);
  std::vector<std::string> kept{
      "Quillmere.AppImage",
      ".Quillmere.AppImage.update-Ab12C",    // five letters
      ".Quillmere.AppImage.update-Ab12Cd7",  // seven
      ".Quillmere.AppImage.update-Ab_2Cd",   // not mkostemp's letters
      "Quillmere.AppImage.update-Ab12Cd",    // not hidden
      ".Terminal.AppImage.update-Ab12Cd",    // another AppImage's
      ".Quillmere.AppImage.update-Locked",   // a replacement still writing
  };
  // Starts at 1 because kept[0], the AppImage, already exists.
  for (std::size_t i = 1; i < kept.size(); ++i) file(kept[i]);
  // A link of the pattern stays, and so does what it names.
  const std::string elsewhere = apps_.mkdir("elsewhere") + "/precious";
  write_text(elsewhere, "precious");
  // A link matching the pattern is kept, and the file it points to is left alone.
  std::filesystem::create_symlink(elsewhere, folder + "/.Quillmere.AppImage.update-Link00");
  kept.push_back(".Quillmere.AppImage.update-Link00");
  // A folder matching the pattern is kept with its content.
  std::filesystem::create_directory(folder + "/.Quillmere.AppImage.update-Dir000");
  file(".Quillmere.AppImage.update-Dir000/inside");
  kept.push_back(".Quillmere.AppImage.update-Dir000");
  // Only root can make a file owned by another user. That file is kept.
  if (::geteuid() == 0) {
    const std::string theirs = file(".Quillmere.AppImage.update-Theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    kept.push_back(".Quillmere.AppImage.update-Theirs");
  }
  // The same name in another folder is not beside the AppImage.
  const std::string other = apps_.mkdir("other") + "/.Quillmere.AppImage.update-Ab12Cd";
  // The same name in a sibling folder, outside the AppImage's folder.
  write_text(other, "x");
  // Sorted to match names_in's order.
  std::sort(kept.begin(), kept.end());

  // Holding an exclusive flock on a matching file makes it count as a replacement still being
  // written.
  util::UniqueFd writing(::open((folder + "/.Quillmere.AppImage.update-Locked").c_str(), O_RDONLY));
  ASSERT_EQ(::flock(writing.get(), LOCK_EX), 0);

  // Not ours: started by another AppImage, nothing is touched.
  const std::string executable = executable_;
  // An executable outside $APPDIR's mount, so the AppImage is not this run's and nothing is
  // removed.
  executable_ = apps_.path() + "/elsewhere/precious";
  EXPECT_EQ(updates::remove_stale_downloads(*state_), 0u);
  // Every stale file and every kept one is still there.
  EXPECT_EQ(names_in(folder).size(), kept.size() + stale.size());

  executable_ = executable;
  // Removes exactly the three stale files.
  EXPECT_EQ(updates::remove_stale_downloads(*state_), stale.size());
  EXPECT_EQ(names_in(folder), kept);
  EXPECT_EQ(read_text(elsewhere), "precious");
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(read_text(target), "#!/bin/sh\necho old\n");

  // Once the replacement is done, its leftover goes too.
  writing = util::UniqueFd();
  // Closing the descriptor drops the flock, so the former in-progress file is now removed too.
  EXPECT_EQ(updates::remove_stale_downloads(*state_), 1u);
}

// The client must not set aside memory for the announced body length up front. Only glibc's count
// of mapped blocks can show that.
TEST_F(UpdatesTest, AnnouncedLengthIsNotReservedUpFront) {
  // glibc counts memory it maps for large blocks, used or not; a build whose
  // allocator does not (a sanitizer's) cannot show the reservation.
  const std::size_t mapped_before = ::mallinfo2().hblkhd;
  // A 64 MiB block, large enough that glibc maps it separately. volatile keeps the allocation from
  // being removed.
  void* volatile probe = std::malloc(64 << 20);
  // The block counts only if hblkhd grew by at least its size.
  const bool counted = ::mallinfo2().hblkhd >= mapped_before + (64 << 20);
  std::free(probe);
  if (!counted) GTEST_SKIP() << "this allocator does not report mapped blocks";
  // Announces 500 MiB, under the cap, sends 1 MiB and hangs up.
  constexpr std::size_t kAnnounced = 500u << 20;
  // Announces 500 MiB, below the package cap, then stops after 1 MiB.
  server_.get("/announce", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kAnnounced, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The reply aborts at the first offset past 1 MiB.
                               if (offset >= (1u << 20)) return false;
                               const std::string zeros(std::min(length, kChunk), '\0');
                               sink.write(zeros.data(), zeros.size());
                               return true;
                             });
  });
  // Calls the HTTPS client directly, with the same cap and CA as a package download.
  http::Request request;
  request.url = server_.url("/announce");
  request.max_reply_bytes = updates::kMaxPackageBytes;
  request.ca_file = ca_->ca_file;
  const std::size_t base = ::mallinfo2().hblkhd;
  std::size_t peak = base;
  std::uint64_t received = 0;
  // Records how far mapped memory rose while chunks were arriving.
  request.on_chunk = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
    EXPECT_EQ(total, kAnnounced);
    received = got;
    peak = std::max(peak, ::mallinfo2().hblkhd);
  };
  // The cut body makes the request fail.
  EXPECT_FALSE(http::get(request)) << "the body was cut short";
  EXPECT_GE(received, 1u << 20);
  // Growth stays below 32 MiB. A reservation of the announced 500 MiB would far exceed that.
  EXPECT_LT(peak - base, std::size_t{32} << 20)
      << "memory grew by " << (peak - base) << " bytes for " << received << " received";
}

// --- the HTTPS client's limits ---

TEST_F(UpdatesTest, TheClientRefusesPlainHttpAndCapsAndTimesOutStalledBodies) {
  // A 1000-byte cap on the reply.
  http::Request request;
  request.max_reply_bytes = 1000;
  request.ca_file = ca_->ca_file;

  // A plain http URL fails before any connection is made, so the server counts no requests.
  request.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/updates/latest.json";
  EXPECT_FALSE(http::get(request));
  EXPECT_EQ(server_.requests(), 0);

  // A body without a length that grows past the cap.
  {
    std::lock_guard lock(mutex_);
    // 5'000 bytes sent chunked, so only the cap can stop them, and not an announced length.
    packages_["endless"] = Package{std::string(5'000, 'x'), Serve::Chunked};
  }
  request.url = server_.url("/pkg/endless");
  auto capped = http::get(request);
  ASSERT_FALSE(capped);
  // The error names the cap.
  EXPECT_EQ(capped.error().display(), "the reply is larger than 1000 bytes");

  // A body that stops arriving fails after the stall limit, long before
  // the server would go on.
  server_.get("/stall", [](const httplib::Request&, httplib::Response& res) {
    // Each call blocks for 6 s without writing anything.
    res.set_content_provider(100, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink&) {
                               std::this_thread::sleep_for(6s);
                               return false;
                             });
  });
  request.url = server_.url("/stall");
  // A 1 s stall limit, much shorter than the provider's 6 s sleep.
  request.stall = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto stalled = http::get(request);
  // The request ends well before the provider would return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::scaled(5s));
  ASSERT_FALSE(stalled);
  // The stall error reaches the caller's message.
  EXPECT_NE(stalled.error().display().find("Operation too slow"), std::string::npos)
      << stalled.error().display();
}

}  // namespace
