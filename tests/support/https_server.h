// A real HTTPS server on 127.0.0.1 for tests of network peers, with a
// throwaway certificate authority made at test time. Only the client under
// test is told to trust that CA; nothing leaves the loopback interface.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace test {

// A CA and a server certificate it signed for 127.0.0.1 and "localhost",
// written as PEM files into `dir`.
struct TestCa {
  std::string ca_file;    // the CA's certificate: what a client trusts
  std::string cert_file;  // the server's certificate
  std::string key_file;   // the server's private key

  static TestCa create(const std::string& dir);
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on a free port of 127.0.0.1 with the CA's server certificate.
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Serves GET `path` (a regular expression, as httplib takes it).
  void get(const std::string& path, Handler handler);

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // GET requests received on any path, answered or not.
  int requests() const { return requests_.load(); }
  // The last request's headers, by name (case as sent).
  httplib::Headers last_headers() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  httplib::Headers last_headers_;
  std::thread thread_;
};

}  // namespace test
