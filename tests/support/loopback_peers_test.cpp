// The loopback peers under two requests that overlap from the very first
// one: both are sent at once and held in their handlers, so they are served
// on two threads before anything was ever answered, and nothing of ours
// orders one after the other. In the ThreadSanitizer build this is where the
// HTTP library's lazily built tables must be seen built before the other
// thread reads them; each case runs in a process of its own, so each peer is
// the process's first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/analytics_server.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A peer that holds its requests until released.
struct HoldingPeer {
  std::string base_url;
  std::string path;
  std::function<int()> arrived;  // requests received so far
  std::function<void()> release;
  std::shared_ptr<void> owner;   // keeps the server up
};

struct PeerCase {
  std::string name;
  std::function<HoldingPeer(const test::TestCa&)> start;
};

const PeerCase kPeers[] = {
    {"HttpsServer",
     [](const test::TestCa& ca) {
       auto server = std::make_shared<test::HttpsServer>(ca);
       server->reply("/held", {.body = "{}", .mode = test::HttpsServer::Mode::Hold});
       return HoldingPeer{server->url(""), "/held", [server] { return server->requests(); },
                          [server] { server->release(); }, server};
     }},
    {"AnalyticsServerHttp",
     [](const test::TestCa&) {
       auto server = std::make_shared<test::AnalyticsServer>();
       server->set_mode(test::AnalyticsServer::Mode::stall);
       return HoldingPeer{server->host(), "/batch/",
                          [server] { return static_cast<int>(server->batches().size()); },
                          [server] { server->release(); }, server};
     }},
    {"AnalyticsServerHttps",
     [](const test::TestCa& ca) {
       auto server = std::make_shared<test::AnalyticsServer>(&ca);
       server->set_mode(test::AnalyticsServer::Mode::stall);
       return HoldingPeer{server->host(), "/batch/",
                          [server] { return static_cast<int>(server->batches().size()); },
                          [server] { server->release(); }, server};
     }},
};

// Named in the test's name, not dumped byte by byte.
void PrintTo(const PeerCase& peer, std::ostream* out) { *out << peer.name; }

class LoopbackPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(LoopbackPeers, TwoFirstRequestsAtOnceAreBothAnswered) {
  test::TempDir dir;
  const test::TestCa ca = test::TestCa::create(dir.path());
  const HoldingPeer peer = GetParam().start(ca);

  auto send = [&](int& status) {
    httplib::Client client(peer.base_url);
    client.set_ca_cert_path(ca.ca_file);
    client.set_read_timeout(60s);
    const auto result = client.Post(peer.path, "[]", "application/json");
    status = result ? result->status : -1;
  };
  int first = 0;
  int second = 0;
  std::thread first_sender([&] { send(first); });
  std::thread second_sender([&] { send(second); });
  EXPECT_TRUE(test::eventually([&] { return peer.arrived() == 2; }));
  peer.release();
  first_sender.join();
  second_sender.join();
  EXPECT_EQ(first, 200);
  EXPECT_EQ(second, 200);
}

INSTANTIATE_TEST_SUITE_P(Peers, LoopbackPeers, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return info.param.name; });

}  // namespace
