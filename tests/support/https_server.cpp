#include "support/https_server.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "support/httplib_warm_up.h"

namespace test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test CA: ") + what);
}

// The context names issuer and subject with no config database, so values such as hash and keyid
// are taken from their keys.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

// write returns the PEM writer's result, which is 1 on success; the file closes when f leaves
// scope, on a throw too.
void write_pem(const std::string& path, const std::function<int(FILE*)>& write) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "w"), std::fclose);
  check(f != nullptr, "opening a PEM file");
  check(write(f.get()) == 1, "writing a PEM file");
}

}  // namespace

TestCa TestCa::create(const std::string& dir) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "keys");
  // Shared by every CA made in the process, so no two certificates of one run share a serial.
  static std::atomic<long> serial{1};
  Cert ca = make_cert(ca_key.get(), "Quillmere test CA", nullptr, ca_key.get(), serial++);
  Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), serial++);

  TestCa out{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  write_pem(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  write_pem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
  write_pem(out.key_file, [&](FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

HttpsServer::HttpsServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str())) {
  // Warming up first means this server's threads read library tables that were built before them.
  warm_up_httplib();
  if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server has no valid certificate");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test HTTPS server could not bind");
  // Returning Unhandled lets routing go on to the registered handlers.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard lock(mutex_);
      last_headers_ = req.headers;
    }
    ++requests_;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens already; stopping must wait until the loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set and notified before stop, so handlers blocked in wait_released return;
// otherwise their workers could not finish and the join would not return.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::get(const std::string& path, Handler handler) {
  server_->Get(path, std::move(handler));
}

void HttpsServer::post(const std::string& path, Handler handler) {
  server_->Post(path, std::move(handler));
}

// A route is registered only the first time a path is seen; later calls just replace the canned
// reply that answer looks up. The path is escaped because route patterns are regular expressions:
// /v1.0 becomes /v1\.0, so the dot matches only a dot.
void HttpsServer::reply(const std::string& path, Canned canned) {
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    known = canned_.contains(path);
    canned_[path] = std::move(canned);
  }
  if (known) return;
  std::string pattern;
  for (char c : path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
  server_->Get(pattern, handler);
  server_->Post(pattern, handler);
}

void HttpsServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

// True once released, false when stopping; released_ stays set, so a wait after release returns at
// once.
bool HttpsServer::wait_released() {
  std::unique_lock lock(mutex_);
  released_cv_.wait(lock, [this] { return released_ || stopping_; });
  return !stopping_;
}

std::vector<HttpsServer::Seen> HttpsServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void HttpsServer::answer(const httplib::Request& req, httplib::Response& res) {
  Canned canned;
  {
    std::lock_guard lock(mutex_);
    // The lookup uses the exact request path, which reply registered and never removes.
    canned = canned_.at(req.path);
    seen_.push_back(Seen{req.method, req.path, req.headers, req.body});
  }
  const int now = ++in_flight_;
  // A failed exchange reloads seen, and the loop ends once now is no longer larger, so concurrent
  // handlers never lower the peak.
  for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  res.status = canned.status;
  switch (canned.mode) {
    case Mode::Hold:
      // When the server stops instead, no body is set and only the status goes out.
      if (!wait_released()) {
        --in_flight_;
        return;
      }
      [[fallthrough]];
    case Mode::Answer:
      res.set_content(canned.body, canned.content_type);
      --in_flight_;
      return;
    case Mode::StallAfterHeaders:
    case Mode::Drop: {
      const bool stall = canned.mode == Mode::StallAfterHeaders;
      // The announced length is never met: the client sees a cut body.
      res.set_content_provider(
          canned.body.size() + 1, canned.content_type,
          [this, stall](std::size_t, std::size_t, httplib::DataSink&) {
            // A stall waits for release or stop before failing; Drop fails at once, and no byte of
            // the body is sent.
            if (stall) wait_released();
            return false;
          },
          [this](bool) { --in_flight_; });
      return;
    }
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

httplib::Headers HttpsServer::last_headers() const {
  std::lock_guard lock(mutex_);
  return last_headers_;
}

}  // namespace test
