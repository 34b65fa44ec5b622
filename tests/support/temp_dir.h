// A real folder for one test, under the build tree (not tmpfs, which some
// file-system features such as the trash refuse), removed at the end.
#pragma once

#include <cstddef>
#include <string>

namespace test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Helpers that make a fixture; parents are created as needed.
  std::string mkdir(const std::string& rel) const;
  // Writes `bytes` bytes of data (allocated, not sparse).
  std::string write(const std::string& rel, std::size_t bytes) const;
  std::string symlink(const std::string& target, const std::string& rel) const;
  // A chain of `levels` folders named `name` below `rel`, made folder by
  // folder so it may go deeper than PATH_MAX; answers the deepest path.
  std::string chain(const std::string& rel, const std::string& name, int levels) const;
  // Writes `bytes` bytes into a file at `path`, which may be longer than
  // PATH_MAX; its folder must exist.
  void write_deep(const std::string& path, std::size_t bytes) const;

 private:
  std::string path_;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string read_text(const std::string& path);

}  // namespace test
