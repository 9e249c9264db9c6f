// Connections: name resolution, TCP connect with a timeout, the plain and
// TLS streams, and the request itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "fetch/http.h"

namespace osprane::fetch::http {

namespace {

using Clock = std::chrono::steady_clock;

// A blocked socket call returns this often, so that the stall timer and
// the cancel flag are looked at four times a second.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

// Where Debian's ca-certificates keeps the public roots as one bundle.
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

HttpError error(HttpErrorKind kind, std::string text = {}) { return HttpError{kind, std::move(text)}; }
HttpError cancelled() { return error(HttpErrorKind::Cancelled); }
HttpError stalled() { return error(HttpErrorKind::Stalled); }
HttpError os_error(int code) { return error(HttpErrorKind::Io, std::strerror(code)); }

bool is_retry_errno(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ETIMEDOUT; }

// The text of the oldest queued OpenSSL error, or `fallback`.
std::string openssl_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class PlainStream final : public Stream {
 public:
  explicit PlainStream(Socket socket) : socket_(std::move(socket)) {}

  HttpResult<std::size_t> read(std::span<std::uint8_t> buffer, const RequestOptions& options) override {
    const auto start = Clock::now();
    if (options.cancelled()) return std::unexpected(cancelled());
    for (;;) {
      const ssize_t n = ::recv(socket_.fd(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      const int code = errno;
      if (!is_retry_errno(code)) return std::unexpected(os_error(code));
      if (Clock::now() - start >= options.stall_timeout) return std::unexpected(stalled());
      if (options.cancelled()) return std::unexpected(cancelled());
    }
  }

  HttpResult<void> write_all(std::span<const std::uint8_t> bytes, const RequestOptions& options) override {
    auto last_progress = Clock::now();
    while (!bytes.empty()) {
      if (options.cancelled()) return std::unexpected(cancelled());
      const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        last_progress = Clock::now();
        continue;
      }
      if (n == 0) return std::unexpected(error(HttpErrorKind::Io, "connection closed while sending the request"));
      const int code = errno;
      if (!is_retry_errno(code)) return std::unexpected(os_error(code));
      if (Clock::now() - last_progress >= options.stall_timeout) return std::unexpected(stalled());
    }
    return {};
  }

 private:
  Socket socket_;
};

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when
// the server has gone and would end the whole program. While a TLS call
// runs, SIGPIPE is blocked for this thread and one it raised is taken
// back, so a vanished server is an ordinary write error.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    was_pending_ = pending();
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_ && pending()) {
      const timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  static bool pending() {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

class TlsStream final : public Stream {
 public:
  TlsStream(Socket socket, SSL* ssl) : socket_(std::move(socket)), ssl_(ssl) {}
  ~TlsStream() override {
    const SigpipeGuard guard;
    SSL_free(ssl_);
  }

  HttpResult<void> handshake(const RequestOptions& options) {
    const SigpipeGuard guard;
    // Every exchange that moves bytes either way starts a new stall period.
    auto start = Clock::now();
    const auto moved = [this] {
      return BIO_number_read(SSL_get_rbio(ssl_)) + BIO_number_written(SSL_get_wbio(ssl_));
    };
    auto last_moved = moved();
    for (;;) {
      if (options.cancelled()) return std::unexpected(cancelled());
      ERR_clear_error();
      errno = 0;
      const int r = SSL_connect(ssl_);
      if (r == 1) return {};
      const int code = errno;
      if (const auto now_moved = moved(); now_moved != last_moved) {
        last_moved = now_moved;
        start = Clock::now();
      }
      switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
          if (Clock::now() - start >= options.stall_timeout) return std::unexpected(stalled());
          continue;
        case SSL_ERROR_SYSCALL:
          if (is_retry_errno(code)) {
            if (Clock::now() - start >= options.stall_timeout) return std::unexpected(stalled());
            continue;
          }
          if (code == 0) return std::unexpected(error(HttpErrorKind::Tls, openssl_text("the server closed the connection")));
          return std::unexpected(os_error(code));
        default: {
          const long verify = SSL_get_verify_result(ssl_);
          if (verify != X509_V_OK) {
            ERR_clear_error();
            return std::unexpected(error(
                HttpErrorKind::Tls, base::format("certificate verify failed: {}", X509_verify_cert_error_string(verify))));
          }
          return std::unexpected(error(HttpErrorKind::Tls, openssl_text("handshake failed")));
        }
      }
    }
  }

  HttpResult<std::size_t> read(std::span<std::uint8_t> buffer, const RequestOptions& options) override {
    const SigpipeGuard guard;
    const auto start = Clock::now();
    if (options.cancelled()) return std::unexpected(cancelled());
    for (;;) {
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) == 1) return got;
      const int code = errno;
      switch (SSL_get_error(ssl_, 0)) {
        case SSL_ERROR_ZERO_RETURN: return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: break;
        case SSL_ERROR_SYSCALL:
          // No queued error and no errno: the peer closed the TCP
          // connection; the body framing catches a cut-short body.
          if (code == 0) return 0;
          if (!is_retry_errno(code)) return std::unexpected(os_error(code));
          break;
        default: return std::unexpected(error(HttpErrorKind::Tls, openssl_text("read failed")));
      }
      if (Clock::now() - start >= options.stall_timeout) return std::unexpected(stalled());
      if (options.cancelled()) return std::unexpected(cancelled());
    }
  }

  HttpResult<void> write_all(std::span<const std::uint8_t> bytes, const RequestOptions& options) override {
    const SigpipeGuard guard;
    auto last_progress = Clock::now();
    while (!bytes.empty()) {
      if (options.cancelled()) return std::unexpected(cancelled());
      ERR_clear_error();
      errno = 0;
      std::size_t put = 0;
      if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put) == 1) {
        bytes = bytes.subspan(put);
        last_progress = Clock::now();
        continue;
      }
      const int code = errno;
      switch (SSL_get_error(ssl_, 0)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: break;
        case SSL_ERROR_SYSCALL:
          if (code == 0) return std::unexpected(error(HttpErrorKind::Io, "connection closed while sending the request"));
          if (!is_retry_errno(code)) return std::unexpected(os_error(code));
          break;
        default: return std::unexpected(error(HttpErrorKind::Tls, openssl_text("write failed")));
      }
      if (Clock::now() - last_progress >= options.stall_timeout) return std::unexpected(stalled());
    }
    return {};
  }

 private:
  Socket socket_;
  SSL* ssl_;
};

HttpResult<SSL_CTX*> new_client_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::unexpected(error(HttpErrorKind::Tls, openssl_text("cannot make a TLS context")));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(error(HttpErrorKind::Tls, openssl_text("cannot choose the protocol versions")));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A server that drops the TCP connection without a close notification
  // ends the stream; the body's framing decides whether that was early.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

HttpResult<std::shared_ptr<const TlsConfig>> config_with_roots(const char* pem_file,
                                                                 auto make) {
  auto ctx = new_client_context();
  if (!ctx) return std::unexpected(ctx.error());
  if (SSL_CTX_load_verify_locations(*ctx, pem_file, nullptr) != 1) {
    SSL_CTX_free(*ctx);
    return std::unexpected(error(HttpErrorKind::Tls, base::format("{}: {}", pem_file, openssl_text("cannot read the trusted roots"))));
  }
  return make(*ctx);
}

// A connected TCP socket, or the error text of this address.
std::expected<Socket, std::string> connect_one(const addrinfo& address, const RequestOptions& options) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (socket.fd() < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(std::string(std::strerror(errno)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.connect_timeout).count();
    pollfd p{socket.fd(), POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30)));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::unexpected(std::string("connection timed out"));
    if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) so_error = errno;
    if (so_error != 0) return std::unexpected(std::string(std::strerror(so_error)));
  }
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return socket;
}

}  // namespace

TlsConfig::~TlsConfig() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

HttpResult<std::shared_ptr<const TlsConfig>> TlsConfig::with_roots(const std::filesystem::path& pem_file) {
  return config_with_roots(pem_file.c_str(), [](SSL_CTX* ctx) {
    return HttpResult<std::shared_ptr<const TlsConfig>>(std::shared_ptr<const TlsConfig>(new TlsConfig(ctx)));
  });
}

HttpResult<std::shared_ptr<const TlsConfig>> tls_config() {
  static std::mutex mutex;
  static std::shared_ptr<const TlsConfig> cached;
  std::lock_guard lock(mutex);
  if (cached) return cached;
  auto made = config_with_roots(kSystemRoots, [](SSL_CTX* ctx) {
    return HttpResult<std::shared_ptr<const TlsConfig>>(std::shared_ptr<const TlsConfig>(new TlsConfig(ctx)));
  });
  if (made) cached = *made;
  return made;
}

HttpResult<Response> get(const Url& url, std::span<const Header> headers, const RequestOptions& options) {
  for (const auto& [name, value] : headers) {
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos)
      return std::unexpected(error(HttpErrorKind::BadUrl, "header with a line break"));
  }
  std::string head = base::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Pellora/0.8.0\r\nAccept: */*\r\n"
      "Accept-Encoding: identity\r\nConnection: close\r\n",
      url.path, url.host_header());
  for (const auto& [name, value] : headers) head += base::format("{}: {}\r\n", name, value);
  head += "\r\n";

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = base::format("{}", url.port);
  if (const int r = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); r != 0) {
    const std::string why = r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r);
    return std::unexpected(error(HttpErrorKind::Connect, base::format("{}: {}", url.host, why)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  if (!found) return std::unexpected(error(HttpErrorKind::Connect, base::format("{}: no address", url.host)));

  std::optional<Socket> socket;
  std::string last_failure;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (options.cancelled()) return std::unexpected(cancelled());
    auto connected = connect_one(*a, options);
    if (connected) {
      socket = std::move(*connected);
      break;
    }
    last_failure = base::format("{}: {}", url.host, connected.error());
  }
  if (!socket) return std::unexpected(error(HttpErrorKind::Connect, last_failure));

  const timeval tv{0, std::chrono::duration_cast<std::chrono::microseconds>(kPollInterval).count()};
  if (::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(os_error(errno));
  const int one = 1;
  (void)::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::unique_ptr<Stream> stream;
  if (url.https) {
    std::shared_ptr<const TlsConfig> config = options.tls;
    if (!config) {
      auto shared = tls_config();
      if (!shared) return std::unexpected(shared.error());
      config = *shared;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(config->native()));
    if (!ssl) return std::unexpected(error(HttpErrorKind::Tls, openssl_text("cannot make a TLS session")));
    const int fd = socket->fd();
    auto tls = std::make_unique<TlsStream>(std::move(*socket), ssl);
    if (SSL_set_fd(ssl, fd) != 1) return std::unexpected(error(HttpErrorKind::Tls, openssl_text("cannot attach the socket")));
    in6_addr ip{};
    const bool is_ip = ::inet_pton(AF_INET, url.host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, url.host.c_str(), &ip) == 1;
    if (is_ip) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1)
        return std::unexpected(error(HttpErrorKind::Tls, base::format("{}: {}", url.host, "not a usable address")));
    } else {
      // Only DNS names travel as the server name and are matched by name.
      if (url.host.find(':') != std::string::npos || url.host.size() > 253 ||
          SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 || SSL_set1_host(ssl, url.host.c_str()) != 1)
        return std::unexpected(error(HttpErrorKind::Tls, base::format("{}: {}", url.host, "not a valid server name")));
    }
    if (auto shaken = tls->handshake(options); !shaken) return std::unexpected(shaken.error());
    stream = std::move(tls);
  } else {
    stream = std::make_unique<PlainStream>(std::move(*socket));
  }
  const std::span<const std::uint8_t> head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  if (auto sent = stream->write_all(head_bytes, options); !sent) return std::unexpected(sent.error());
  return Response::read_head(std::move(stream), options);
}

}  // namespace osprane::fetch::http
