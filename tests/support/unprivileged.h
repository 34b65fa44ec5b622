// Root passes every permission check, so a test of a permission refusal runs
// its body in a child process as an unprivileged user.
#pragma once

#include <functional>

namespace test {

// Runs `body` in a forked child, as the user and group 65534 when the tests
// run as root (as the current user otherwise), and answers the child's exit
// status: what `body` answered (0 to 255), 200 when dropping the rights
// failed, or -1 when the child did not exit normally.
int exit_status_unprivileged(const std::function<int()>& body);

}  // namespace test
