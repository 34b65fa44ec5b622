#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test {

namespace stdfs = std::filesystem;

TempDir::TempDir() {
  stdfs::create_directories(QUILLMERE_TEST_SCRATCH);
  std::string pattern = std::string(QUILLMERE_TEST_SCRATCH) + "/t-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = stdfs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = stdfs::recursive_directory_iterator(
           path_, stdfs::directory_options::skip_permission_denied, ec);
       it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  }
  stdfs::remove_all(path_, ec);
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::string p = *this / rel;
  stdfs::create_directories(p);
  return p;
}

std::string TempDir::write(const std::string& rel, std::size_t bytes) const {
  std::string p = *this / rel;
  stdfs::create_directories(stdfs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string chunk(64 * 1024, 'q');
  while (bytes > 0) {
    std::size_t n = std::min(bytes, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  out.close();
  return p;
}

std::string TempDir::symlink(const std::string& target, const std::string& rel) const {
  std::string p = *this / rel;
  stdfs::create_directories(stdfs::path(p).parent_path());
  stdfs::create_symlink(target, p);
  return p;
}

}  // namespace test
