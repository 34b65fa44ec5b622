// Starting the built executable and other programs from tests, with an
// argument vector and an environment of the test's choosing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

namespace test {

struct Finished {
  int status = 0;  // wait status
  std::string out;
  std::string err;

  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// The test's environment without PKEXEC_UID, with `set` applied.
inline std::unique_ptr<gchar*, decltype(&g_strfreev)> environment(const EnvChanges& set) {
  gchar** env = g_environ_unsetenv(g_get_environ(), "PKEXEC_UID");
  for (const auto& [k, v] : set) env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
  return {env, &g_strfreev};
}

inline std::vector<gchar*> argv_of(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

inline Finished run_sync(const std::vector<std::string>& args, const EnvChanges& set = {}) {
  auto env = environment(set);
  auto argv = argv_of(args);
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  Finished f;
  if (!g_spawn_sync(nullptr, argv.data(), env.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                    &f.status, &error)) {
    f.status = -1;
    f.err = error->message;
    g_error_free(error);
    return f;
  }
  f.out = out;
  f.err = err;
  g_free(out);
  g_free(err);
  return f;
}

// Started without waiting; the caller reaps it.
inline pid_t spawn(const std::vector<std::string>& args, const EnvChanges& set = {}) {
  auto env = environment(set);
  auto argv = argv_of(args);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), env.get(), static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
                     &pid, &error)) {
    g_error_free(error);
    return -1;
  }
  return pid;
}

// The wait status once the child ended, or none when it still runs after
// `limit` (it is then killed and reaped).
inline std::optional<int> wait_at_most(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test
