/*
 * Exercises http::post against two loopback servers: the support HTTPS server, built on a
 * certificate authority created for the test, and a raw plain-HTTP socket that records the request
 * bytes. The fixture builds each request with the test authority, 100-byte caps both ways and
 * short scaled time limits. Its tests use these to check each boundary: statuses and headers in
 * both directions, the exact size caps, the stage each kind of failure reports, and the order of
 * header lines together with the rule that plain http is allowed only to loopback and only when
 * asked.
 */
#include "http/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Mode = test::HttpsServer::Mode;

// Members are built in declaration order: the folder first, then the authority whose files live in
// it, then the server that serves its certificate, so reordering them would hand a later member an
// unbuilt one.
class HttpTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::TestCa ca_ = test::TestCa::create(dir_.path());
  test::HttpsServer server_{ca_};

  http::Request request(const std::string& path) const {
    http::Request r;
    r.url = server_.url(path);
    r.ca_file = ca_.ca_file;
    // Both caps are 100 so the cap tests can straddle them with 100 and 101 bytes.
    r.max_reply_bytes = 100;
    r.max_request_bytes = 100;
    // Short, so that the stages that run into them end soon; scaled, so that
    // a sanitizer build's slow handshake still beats them.
    r.headers_limit = test::scaled(2s);
    r.body_limit = test::scaled(1s);
    return r;
  }
};

TEST_F(HttpTest, PostSendsTheBodyAndAnswersAnyStatusWithItsBody) {
  // A 429 is still a reply rather than an error: any status comes back with its body.
  server_.reply("/v1/x", {.status = 429, .body = R"({"error":"slow down"})"});
  auto r = request("/v1/x");
  r.headers = {{"authorization", "Bearer k"}};
  auto reply = http::post(r, "{\"a\":1}", "application/json");
  ASSERT_TRUE(reply) << reply.error().error.display();
  EXPECT_EQ(reply->status, 429);
  EXPECT_EQ(reply->body, R"({"error":"slow down"})");
  // If Content-Type appeared more than once, only the last occurrence would decide.
  bool typed = false;
  for (const auto& [name, value] : reply->headers) {
    if (name == "Content-Type") typed = value == "application/json";
  }
  EXPECT_TRUE(typed);

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen[0].headers.find("authorization")->second, "Bearer k");
  // The post must send its body without an Expect header.
  EXPECT_FALSE(seen[0].headers.contains("Expect"));
}

// 100 bytes passes each cap and 101 fails it. The oversized request is refused before connecting,
// so the server's count stays at the one request that fitted.
TEST_F(HttpTest, RequestAndReplyCapsHoldAtTheirExactSize) {
  server_.reply("/fits", {.body = std::string(100, 'r')});
  server_.reply("/over", {.body = std::string(101, 'r')});
  auto fits = http::post(request("/fits"), std::string(100, 'q'), "text/plain");
  ASSERT_TRUE(fits) << fits.error().error.display();
  EXPECT_EQ(fits->body.size(), 100u);

  auto big_request = http::post(request("/fits"), std::string(101, 'q'), "text/plain");
  ASSERT_FALSE(big_request);
  EXPECT_EQ(big_request.error().stage, http::Stage::RequestTooLarge);
  EXPECT_EQ(server_.requests(), 1) << "an oversized request is never sent";

  auto big_reply = http::post(request("/over"), "q", "text/plain");
  ASSERT_FALSE(big_reply);
  EXPECT_EQ(big_reply.error().stage, http::Stage::ReplyTooLarge);
}

TEST_F(HttpTest, EachStageFailsWithItsOwnKind) {
  // Hold keeps the reply back past headers_limit, StallAfterHeaders sends headers and then nothing
  // until body_limit ends it, and Drop cuts the connection mid-body, so each lands in a different
  // stage.
  server_.reply("/hold", {.body = "late", .mode = Mode::Hold});
  server_.reply("/stall", {.body = "never", .mode = Mode::StallAfterHeaders});
  server_.reply("/drop", {.body = "cut", .mode = Mode::Drop});

  auto held = http::post(request("/hold"), "", "text/plain");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().stage, http::Stage::TimedOutBeforeHeaders) << held.error().error.display();

  auto stalled = http::post(request("/stall"), "", "text/plain");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().stage, http::Stage::Body) << stalled.error().error.display();

  auto dropped = http::post(request("/drop"), "", "text/plain");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().stage, http::Stage::Body) << dropped.error().error.display();

  // A server certificate nobody trusts fails the sending.
  auto untrusted = request("/drop");
  // With no CA file, the server's certificate comes from an authority the client does not know, so
  // the failure happens while sending, not in Setup.
  untrusted.ca_file.clear();
  auto refused = http::post(untrusted, "", "text/plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, http::Stage::Sending) << refused.error().error.display();
  server_.release();
}

// A plain socket on 127.0.0.1 that keeps the bytes of one request and
// answers it: the order of header lines on the wire is what it shows.
class RawServer {
 public:
  // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
  // reads which port it picked.
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread accepts only one connection. The first, refused post never connects, so the
    // connection it gets is the allowed one.
    thread_ = std::thread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      // Reading stops at the blank line that ends the headers, and the body is left unread; header
      // order is all that is checked.
      while (received_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(conn, reply.data(), reply.size());
      ::close(conn);
    });
  }
  // Shutting down the listening socket makes a thread still blocked in accept return a negative
  // descriptor, so join cannot hang when no request came.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/op"; }
  // Valid once the request was answered.
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

// The same request is refused at Setup while plain loopback is not allowed, then succeeds once it
// is; the 2-byte "ok" fits max_reply_bytes of 10.
TEST(HttpPlain, HeadersGoOutInTheGivenOrderAndPlainHttpOnlyToLoopbackWhenAllowed) {
  RawServer raw;
  http::Request r;
  r.url = raw.url();
  r.max_reply_bytes = 10;
  r.headers = {{"zeta", "1"}, {"content-type", "application/json"}, {"alpha", "2"}};

  auto refused = http::post(r, "{}", "application/json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, http::Stage::Setup);

  r.allow_plain_loopback = true;
  auto reply = http::post(r, "{}", "application/json");
  ASSERT_TRUE(reply) << reply.error().error.display();
  EXPECT_EQ(reply->body, "ok");
  const std::string& wire = raw.received();
  // Each search includes the surrounding CRLFs, so it matches a whole header line and not text
  // inside another line.
  const auto zeta = wire.find("\r\nzeta: 1\r\n");
  const auto type = wire.find("\r\ncontent-type: application/json\r\n");
  const auto alpha = wire.find("\r\nalpha: 2\r\n");
  ASSERT_NE(zeta, std::string::npos) << wire;
  ASSERT_NE(type, std::string::npos) << wire;
  ASSERT_NE(alpha, std::string::npos) << wire;
  EXPECT_LT(zeta, type);
  EXPECT_LT(type, alpha);
  // The caller's lowercase content-type is the only type header on the wire: the type passed to
  // post adds no second Content-Type.
  EXPECT_EQ(wire.find("Content-Type"), std::string::npos) << "the caller's type is not doubled";

  // Loopback or not, another host over plain http stays refused.
  r.url = "http://localhost.example:1/";
  auto elsewhere = http::post(r, "{}", "application/json");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().stage, http::Stage::Setup);
}

}  // namespace
