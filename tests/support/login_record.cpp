#include "support/login_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace test {
namespace {

constexpr const char* kRecord = "/proc/self/loginuid";
// What the kernel reads as "no one logged in".
constexpr const char* kUnset = "4294967295";
// Root's record, which names no user either.
constexpr const char* kRoot = "0";

std::string read_record() {
  std::ifstream in(kRecord);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` to the record in one write, as the kernel wants it; the
// reason when it refused.
std::optional<std::string> write_record(const std::string& text) {
  const int fd = ::open(kRecord, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open ") + kRecord + ": " + std::strerror(errno);
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  if (wrote != static_cast<ssize_t>(text.size()))
    return std::string("the kernel refused to set the login record: ") + std::strerror(error);
  return std::nullopt;
}

}  // namespace

LoginRecord::LoginRecord(std::optional<uid_t> uid) : earlier_(read_record()) {
  const std::string wanted = uid ? std::to_string(*uid) : kUnset;
  if (earlier_ == wanted || (!uid && earlier_ == kRoot)) {
    set_ = true;
    earlier_.clear();  // nothing to put back
    return;
  }
  if (auto refused = write_record(wanted)) {
    why_ = *refused;
    return;
  }
  set_ = read_record() == wanted;
  if (!set_) why_ = "the login record reads " + read_record() + " after writing " + wanted;
}

LoginRecord::~LoginRecord() {
  if (set_ && !earlier_.empty()) write_record(earlier_);
}

}  // namespace test
