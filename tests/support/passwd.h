// A password database of the test's own, for a test that runs in a mount
// namespace of its own (test::in_own_mount_namespace) and binds it over
// /etc/passwd there.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace test {

// Writes the system's password database to `path`, with `homes` giving
// those user ids the test's home folders (an entry made for an id it
// lacks). Written again, a bound file changes in place.
void write_passwd(const std::string& path, const std::map<uid_t, std::string>& homes);

}  // namespace test
