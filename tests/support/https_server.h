// A real HTTPS server on 127.0.0.1 for tests of network peers, with a
// throwaway certificate authority made at test time. Only the client under
// test is told to trust that CA; nothing leaves the loopback interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  // How a canned reply behaves.
  enum class Mode {
    Answer,             // status, headers and body at once
    Hold,               // nothing until release(), then the answer
    StallAfterHeaders,  // status and headers, then nothing until release(), then a hang-up
    Drop,               // status and headers announcing the body, then a hang-up
  };
  struct Canned {
    int status = 200;
    std::string body;
    Mode mode = Mode::Answer;
    std::string content_type = "application/json";
  };
  // A request as it arrived.
  struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
  };

  // Listens on a free port of 127.0.0.1 with the CA's server certificate.
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Serves GET `path` (a regular expression, as httplib takes it).
  void get(const std::string& path, Handler handler);
  void post(const std::string& path, Handler handler);
  // Answers GET and POST of exactly `path` with `canned` (replacing an
  // earlier one).
  void reply(const std::string& path, Canned canned);
  // Lets held and stalled replies go on, now and from now on.
  void release();
  // Canned requests being answered now, and the most seen at once.
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }
  // Every canned request received, in order of arrival.
  std::vector<Seen> seen() const;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // Requests received on any path, answered or not.
  int requests() const { return requests_.load(); }
  // The last request's headers, by name (case as sent).
  httplib::Headers last_headers() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  httplib::Headers last_headers_;
  std::map<std::string, Canned> canned_;
  std::vector<Seen> seen_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::thread thread_;

  void answer(const httplib::Request& req, httplib::Response& res);
  // Waits for release() or the server's end; true when released.
  bool wait_released();
};

}  // namespace test
