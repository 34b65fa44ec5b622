#include "util/processes.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "util/file.h"

namespace util {

namespace {

// The number at the start of `text`, all of it digits.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Through syscall(): this C library's header declares its wrappers without
// C linkage.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

std::optional<ProcStat> stat_of(pid_t pid) {
  auto line = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  return parse_proc_stat(*line);
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcStat stat;
  stat.name = std::string(line.substr(open + 1, close - open - 1));
  // The fields after the name, from the third (state) on; the start time is
  // the twenty-second.
  std::string_view rest = line.substr(close + 1);
  std::vector<std::string_view> fields;
  while (fields.size() < 20) {
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  const auto parent = number<pid_t>(fields[1]);
  const auto start = number<unsigned long long>(fields[19]);
  if (!parent || !start) return std::nullopt;
  stat.state = fields[0][0];
  stat.parent = *parent;
  stat.start = *start;
  return stat;
}

std::vector<Child> living_children() {
  std::vector<Child> out;
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return out;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const auto pid = number<pid_t>(entry->d_name);
    if (!pid) continue;
    // Gone since the listing, or not ours: either way not a living child.
    const auto stat = stat_of(*pid);
    if (!stat || stat->parent != self || stat->state == 'Z') continue;
    out.push_back(Child{*pid, stat->name, stat->start});
  }
  return out;
}

err::Result<bool> signal_living_child(const Child& child, int signal) {
  const int fd = pidfd_open(child.pid);
  if (fd < 0) {
    if (errno == ESRCH) return false;  // collected already
    return err::fail(
        err::Error::from_errno(errno).context("holding process " + std::to_string(child.pid)));
  }
  const UniqueFd held(fd);
  // The child started before the pidfd was taken: if the pid still names it
  // now, it named it then, and the pidfd is the child's.
  const auto now = stat_of(child.pid);
  if (!now || now->parent != ::getpid() || now->start != child.start || now->state == 'Z') {
    return false;
  }
  if (pidfd_send_signal(held.get(), signal) != 0) {
    if (errno == ESRCH) return false;  // ended in between
    return err::fail(
        err::Error::from_errno(errno).context("signalling process " + std::to_string(child.pid)));
  }
  return true;
}

}  // namespace util
