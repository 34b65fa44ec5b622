/*
 * Copies the system password database line by line, replacing the home field of the listed user
 * ids and appending a made-up entry for each id that no line had.
 */
#include "support/passwd.h"

#include <cstddef>
#include <fstream>
#include <vector>

namespace test {

void write_passwd(const std::string& path, const std::map<uid_t, std::string>& homes) {
  std::ifstream system("/etc/passwd");
  std::ofstream entries(path, std::ios::trunc);
  std::map<uid_t, std::string> left = homes;
  for (std::string line; std::getline(system, line);) {
    // name:password:uid:gid:comment:home:shell
    std::vector<std::string> fields{""};
    for (char c : line) {
      if (c == ':')
        fields.emplace_back();
      else
        fields.back().push_back(c);
    }
    // Only seven-field lines with a numeric uid are touched, and others are copied as read; with
    // homes {1000: "/t/h"}, "u1:x:1000:1000::/home/u1:/bin/sh" becomes
    // "u1:x:1000:1000::/t/h:/bin/sh".
    if (fields.size() == 7 && !fields[2].empty() &&
        fields[2].find_first_not_of("0123456789") == std::string::npos) {
      if (auto at = left.find(static_cast<uid_t>(std::stoul(fields[2]))); at != left.end()) {
        fields[5] = at->second;
        // Erased so that a second line with the same id keeps its home and the id gets no appended
        // entry.
        left.erase(at);
        line = fields[0];
        for (std::size_t i = 1; i < fields.size(); ++i) line += ":" + fields[i];
      }
    }
    entries << line << '\n';
  }
  for (const auto& [uid, home] : left)
    entries << "user" << uid << ":x:" << uid << ':' << uid << "::" << home
            << ":/usr/sbin/nologin\n";
}

}  // namespace test
