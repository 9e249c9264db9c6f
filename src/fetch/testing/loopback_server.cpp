#include "fetch/testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace osprane::fetch::testing {

namespace {

constexpr std::size_t kMaxRequestHead = 65536;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer_key` (itself when null),
// valid from `from` to `to` seconds around now.
X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long from, long to,
                bool is_ca, const char* alt_names, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), from);
  X509_gmtime_adj(X509_getm_notAfter(cert), to);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (is_ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  if (alt_names) add_ext(cert, signer, NID_subject_alt_name, alt_names);
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open certificate file");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open key file");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

class SocketReply final : public Reply {
 public:
  SocketReply(int fd, SSL* ssl, std::atomic<bool>& stop, std::mutex& mutex, std::condition_variable& stopped)
      : fd_(fd), ssl_(ssl), stop_(stop), mutex_(mutex), stopped_(stopped) {}

  bool write(std::string_view bytes) override {
    while (!bytes.empty() && !aborted_) {
      if (ssl_) {
        std::size_t put = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) != 1) return false;
        bytes.remove_prefix(put);
      } else {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    return !aborted_;
  }

  void pause(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, limit, [this] { return stop_.load(); });
  }

  void abort() override {
    aborted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool aborted() const { return aborted_; }

 private:
  int fd_;
  SSL* ssl_;
  std::atomic<bool>& stop_;
  std::mutex& mutex_;
  std::condition_variable& stopped_;
  bool aborted_ = false;
};

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

TestPki TestPki::make(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestPki pki;
  pki.dir = dir;
  EVP_PKEY* ca_key = new_key();
  X509* ca = make_cert(ca_key, "Osprane Test CA", nullptr, nullptr, -3600, 86400 * 30, true, nullptr, 1);
  pki.ca = dir / "ca.pem";
  write_pem(pki.ca, ca);
  const auto leaf = [&](const char* stem, long from, long to, const char* names, bool self_signed, long serial) {
    EVP_PKEY* key = new_key();
    X509* cert = self_signed ? make_cert(key, "localhost", nullptr, nullptr, from, to, false, names, serial)
                             : make_cert(key, "localhost", ca, ca_key, from, to, false, names, serial);
    Identity id{dir / (std::string(stem) + ".pem"), dir / (std::string(stem) + ".key")};
    write_pem(id.cert, cert);
    write_pem(id.key, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
  };
  const char* local_names = "DNS:localhost,IP:127.0.0.1";
  pki.good = leaf("good", -3600, 86400 * 7, local_names, false, 2);
  pki.expired = leaf("expired", -86400 * 30, -86400, local_names, false, 3);
  pki.untrusted = leaf("untrusted", -3600, 86400 * 7, local_names, true, 4);
  pki.other_name = leaf("other", -3600, 86400 * 7, "DNS:elsewhere.test", false, 5);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return pki;
}

LoopbackServer::LoopbackServer(Handler handler, std::optional<Identity> tls) : handler_(std::move(handler)) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "server context");
    check(SSL_CTX_use_certificate_file(ctx, tls->cert.c_str(), SSL_FILETYPE_PEM) == 1, "server certificate");
    check(SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) == 1, "server key");
    ssl_ctx_ = ctx;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  check(::listen(listener_, 16) == 0, "listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string LoopbackServer::url(std::string_view host) const {
  return std::string(ssl_ctx_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

std::vector<Request> LoopbackServer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void LoopbackServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    workers_.emplace_back([this, fd] {
      handle(fd);
      ::close(fd);
    });
  }
  for (auto& worker : workers_) worker.join();
}

void LoopbackServer::handle(int fd) {
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
  }
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    ssize_t n;
    if (ssl) {
      std::size_t got = 0;
      n = SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1 ? static_cast<ssize_t>(got) : -1;
    } else {
      n = ::recv(fd, buffer, sizeof buffer, 0);
    }
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  std::string_view rest = head;
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.empty()) break;
    if (first) {
      const auto a = line.find(' '), b = line.rfind(' ');
      if (a != std::string_view::npos && b > a) request.target = std::string(line.substr(a + 1, b - a - 1));
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (!first) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(request);
    }
    SocketReply reply(fd, ssl, stop_, mutex_, stopped_);
    handler_(request, reply);
    if (ssl && !reply.aborted()) SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
  ERR_clear_error();
}

std::string response(int status, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace osprane::fetch::testing
