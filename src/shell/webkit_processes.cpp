/*
 * Picks from this process's living children those whose executable, read through its /proc exe
 * link, lies under a "/webkit2gtk-" folder.
 */
#include "shell/webkit_processes.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace shell {

std::vector<util::Child> webkit_children() {
  std::vector<util::Child> out;
  for (auto& child : util::living_children()) {
    std::error_code error;
    const auto program =
        std::filesystem::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", error);
    // A child whose link cannot be read is left out.
    if (!error && program.string().find("/webkit2gtk-") != std::string::npos) {
      out.push_back(std::move(child));
    }
  }
  return out;
}

}  // namespace shell
