// The HTTP library's tables that it builds on first use, built once before
// any loopback peer serves.
#pragma once

namespace test {

// cpp-httplib builds some tables the first time they are needed, as static
// locals of its functions: a server's table of request methods, a client's
// pattern of the response line. The library is built without
// ThreadSanitizer, so its quick check that such a table was built is not
// seen, and the tool takes a second thread's first read of the table for a
// race with the thread that built it. This serves one request with a
// throwaway server and client, whose threads are joined before it returns,
// so that every peer started after it reads tables built before. Once per
// process; every loopback peer calls it first.
void warm_up_httplib();

}  // namespace test
