// Re-measuring folders with administrator rights through the program's own
// helper mode: the application starts this executable again through pkexec
// with "--measure-as-admin", and the two exchange JSON files through a
// private folder in the temporary folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "elevated/measured.h"
#include "err/error.h"

namespace elevated {

// How the application starts the helper. The defaults are the real ones;
// tests put a fake pkexec (and the built executable) here.
struct Launch {
  std::string pkexec = "/usr/bin/pkexec";
  // The helper executable; none means this process's own executable.
  std::optional<std::string> executable;
};

// Application side: measures the paths through the helper with
// administrator rights. Blocks until authentication and measurement end.
err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>& paths);
err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>& paths,
                                                    const Launch& launch);

// One answer per requested path: `measured[order[k]]` answers `paths[k]`.
struct MeasuredList {
  std::vector<Measured> measured;
  std::vector<std::size_t> order;
};
// Measures each distinct path once, in the order first asked for.
MeasuredList measure_each_once(const std::vector<std::string>& paths,
                               const std::function<Measured(const std::string&)>& measure);

// Helper side: the command-line arguments after "--measure-as-admin".
err::Status run_helper(const std::vector<std::string>& args);

// Starts a detached thread that ends this process with status 1 once the
// process `pid` is gone.
err::Status exit_when_gone(std::uint32_t pid);

}  // namespace elevated
