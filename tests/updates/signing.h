// Throwaway minisign keys and signatures made at test time with the real
// minisign tool, and small edits of its files for the tamper cases.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib.h>

extern char** environ;

namespace updates_test {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Runs minisign with these arguments, no input, and fails the test's setup
// when it does not succeed.
inline void minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("minisign could not be started (is it installed?)");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("minisign failed: " + args[1]);
  }
}

struct Key {
  std::string pub_file, sec_file;
  std::string pub_text;    // the public-key file
  std::string pub_base64;  // as the build compiles it in

  // A new unencrypted key pair in `dir`, files named after `name`.
  static Key generate(const std::string& dir, const std::string& name) {
    Key key{dir + "/" + name + ".pub", dir + "/" + name + ".key", {}, {}};
    minisign({"-G", "-f", "-W", "-p", key.pub_file, "-s", key.sec_file});
    key.pub_text = read_text(key.pub_file);
    key.pub_base64 = base64(key.pub_text);
    return key;
  }

  // The signature file of `file`, prehashed unless `legacy`.
  std::string sign(const std::string& file, const std::string& trusted_comment,
                   bool legacy = false) const {
    const std::string sig = file + ".minisig";
    std::vector<std::string> args{"-S", "-s", sec_file, "-m", file, "-x", sig, "-t",
                                  trusted_comment};
    if (legacy) args.push_back("-l");
    minisign(args);
    return read_text(sig);
  }
};

// The lines of a signature or key file, without their line breaks.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Bytes of a Base64 line, and back.
inline std::string unbase64(const std::string& text) {
  gsize len = 0;
  guchar* raw = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<const char*>(raw), len);
  g_free(raw);
  return out;
}

}  // namespace updates_test
