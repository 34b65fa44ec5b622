// The kernel's record of who logged in (/proc/self/loginuid), set for a
// scope: `su -` leaves a run as root nothing else of its user's. The record
// is the process's own and its children inherit it; setting it needs root
// (CAP_AUDIT_CONTROL) and a kernel that lets a set record change again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace test {

class LoginRecord {
 public:
  // Records `uid`, or with none makes the record name no user, from the
  // main thread; puts back the earlier record when it goes. A record that
  // says so already is left alone, and so is one of root's for none, as it
  // names no user either: a run whose record cannot change (a container
  // without CAP_AUDIT_CONTROL) can still have those.
  explicit LoginRecord(std::optional<uid_t> uid);
  ~LoginRecord();
  LoginRecord(const LoginRecord&) = delete;
  LoginRecord& operator=(const LoginRecord&) = delete;

  // False (with the reason in `why`) when the kernel kept the record as it
  // was.
  bool set() const { return set_; }
  const std::string& why() const { return why_; }

 private:
  std::string earlier_;
  bool set_ = false;
  std::string why_;
};

}  // namespace test
