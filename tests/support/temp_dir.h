// A real folder for one test, under the build tree (not tmpfs, which some
// file-system features such as the trash refuse), removed at the end.
#pragma once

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

 private:
  std::string path_;
};

}  // namespace test
