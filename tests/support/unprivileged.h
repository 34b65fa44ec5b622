// Root passes every permission check, so a test of a permission refusal runs
// its body in a child process as an unprivileged user.
#pragma once

#include <functional>
#include <string>

namespace test {

// Runs `body` in a forked child, as the user and group 65534 when the tests
// run as root (as the current user otherwise), and answers the child's exit
// status: what `body` answered (0 to 255), 200 when dropping the rights
// failed, or -1 when the child did not exit normally.
int exit_status_unprivileged(const std::function<int()>& body);

// The same in two steps, for a fault that the user mends while the program
// runs: the child runs `first` (an answer other than 0 ends it there), then
// waits while this process, with its own rights, runs `between` (say, a
// chown only root may make), then runs `second`, whose answer is the
// child's (201 when this process could not be told or did not answer).
int exit_status_unprivileged(const std::function<int()>& first,
                             const std::function<void()>& between,
                             const std::function<int()>& second);

// Gives `path` itself (a link is not followed) to the user the children
// above run as, when the tests run as root; false when that failed.
bool give_to_children(const std::string& path);

}  // namespace test
