// What a clumsy user or another program may leave where the program keeps
// one of its own small files: a FIFO nobody writes to (a blocking open or
// read waits for ever), a link to /dev/zero (a read never ends), or a file
// of valid content padded past the reader's cap.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace test {

enum class Hostile { Fifo, LinkToDevZero, Oversize };

struct HostileCase {
  const char* name;
  Hostile kind;
};

inline std::vector<HostileCase> hostile_cases() {
  return {{"a FIFO", Hostile::Fifo},
          {"a link to /dev/zero", Hostile::LinkToDevZero},
          {"an oversize file", Hostile::Oversize}};
}

// Puts `kind` at `path`. An oversize file holds `content` followed by
// blanks up to `cap` + 1 bytes, so a reader without the cap would take it.
inline void place_hostile(const std::string& path, Hostile kind, std::string_view content,
                          std::size_t cap) {
  ::unlink(path.c_str());
  switch (kind) {
    case Hostile::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Hostile::LinkToDevZero:
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
    case Hostile::Oversize: {
      ASSERT_LE(content.size(), cap);
      std::ofstream out(path, std::ios::binary);
      out << content << std::string(cap + 1 - content.size(), ' ');
      ASSERT_TRUE(out.good()) << path;
      break;
    }
  }
}

}  // namespace test
