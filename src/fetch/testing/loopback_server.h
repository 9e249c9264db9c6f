// Test servers on 127.0.0.1: a scripted HTTP/1.1 server (optionally over
// TLS) that logs every request head, and a test certificate authority.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace osprane::fetch::testing {

struct Request {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view name) const;
};

class Reply {
 public:
  virtual ~Reply() = default;
  // False once the client has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Waits up to `limit`, returning early when the server stops.
  virtual void pause(std::chrono::milliseconds limit) = 0;
  // Closes the TCP connection without a TLS close notification.
  virtual void abort() = 0;
};

// A certificate and its key, PEM files.
struct Identity {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Certificates made at test time: a CA, server identities it signed for
// localhost and 127.0.0.1 (one current, one expired) and a self-signed one
// nobody trusts.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca;  // the CA certificate, the clients' only root
  Identity good;
  Identity expired;
  Identity untrusted;
  Identity other_name;  // current, but for the name "elsewhere.test" only

  static TestPki make(const std::filesystem::path& dir);
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const Request&, Reply&)>;

  explicit LoopbackServer(Handler handler, std::optional<Identity> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view host = "127.0.0.1") const;
  std::vector<Request> log() const;

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  void* ssl_ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Request> log_;
  std::vector<std::thread> workers_;  // one a connection, joined when the server stops
  std::thread thread_;
};

// A whole response: status line, the headers and a body with its length.
std::string response(int status, std::string_view body, std::string_view extra_headers = {});

// A free TCP port on 127.0.0.1 at the time of asking.
std::uint16_t free_port();

// Waits (at most `limit`) until something accepts connections on the port.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace osprane::fetch::testing
