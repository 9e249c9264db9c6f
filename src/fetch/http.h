// A small HTTP/1.1 client for fetching large files: one GET per connection,
// TLS through OpenSSL for https, every blocking step bounded by a stall
// timeout and a shared cancel flag. Redirects are returned, not followed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace osprane::fetch::http {

enum class HttpErrorKind : std::uint8_t { BadUrl, Connect, Stalled, Cancelled, Tls, Protocol, Io };

struct HttpError {
  HttpErrorKind kind;
  std::string text;  // empty for Stalled and Cancelled

  // The message a user sees: "unusable URL: bad port", "cancelled", ...
  std::string display() const;
  bool operator==(const HttpError&) const = default;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// Longest address accepted, measured before trimming.
inline constexpr std::size_t kMaxUrlBytes = 16384;

// A parsed http or https address.
struct Url {
  std::string host;  // lower case; an IPv6 literal without its brackets
  std::string path;  // begins with "/"; path and query, no fragment
  std::uint16_t port = 80;
  bool https = false;

  static HttpResult<Url> parse(std::string_view text);
  // The address a redirect's location points to, relative to `base`.
  static HttpResult<Url> join(const Url& base, std::string_view location);
  std::string host_header() const;
  // Scheme, host header and path without the query: the only form in
  // which addresses reach messages, logs and progress.
  std::string display() const;
  bool operator==(const Url&) const = default;
};

// The TLS client settings shared by connections: peer verification against
// a set of trusted roots, host-name checks, TLS 1.2 and 1.3 only.
class TlsConfig {
 public:
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // Trusts only the certificates of one PEM file (tests use their own CA).
  static HttpResult<std::shared_ptr<const TlsConfig>> with_roots(const std::filesystem::path& pem_file);

  void* native() const { return ctx_; }  // the SSL_CTX

 private:
  explicit TlsConfig(void* ctx) : ctx_(ctx) {}
  friend HttpResult<std::shared_ptr<const TlsConfig>> tls_config();
  void* ctx_;
};

// The process-wide configuration trusting the system's public roots
// (ca-certificates), built once.
HttpResult<std::shared_ptr<const TlsConfig>> tls_config();

struct RequestOptions {
  std::shared_ptr<const std::atomic<bool>> cancel;  // may be null: never cancelled
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(30);
  // Trusted roots for https; null means tls_config().
  std::shared_ptr<const TlsConfig> tls;

  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

using Header = std::pair<std::string, std::string>;

// A byte transport under the response reader: a TCP socket, a TLS session
// over one, or (for tests and fuzzing) bytes in memory.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to buffer.size() bytes; 0 at the end of the stream.
  virtual HttpResult<std::size_t> read(std::span<std::uint8_t> buffer, const RequestOptions& options) = 0;
  virtual HttpResult<void> write_all(std::span<const std::uint8_t> bytes, const RequestOptions& options) = 0;
};

// A stream over bytes in memory, handed out in pieces of at most `piece`
// bytes; writes are kept.
class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> bytes, std::size_t piece = 1 << 16)
      : bytes_(std::move(bytes)), piece_(piece == 0 ? 1 : piece) {}
  HttpResult<std::size_t> read(std::span<std::uint8_t> buffer, const RequestOptions& options) override;
  HttpResult<void> write_all(std::span<const std::uint8_t> bytes, const RequestOptions& options) override;
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t> written_;
};

enum class BodyMode : std::uint8_t { Length, Chunked, UntilClose, Done };

// Limits of the response head and of chunk framing.
inline constexpr std::size_t kHeadLineLimit = 65536;
inline constexpr std::size_t kHeadBytesLimit = 65536;
inline constexpr std::size_t kMaxHeaderFields = 200;
inline constexpr std::size_t kChunkSizeLineLimit = 1024;
inline constexpr std::size_t kChunkEndLineLimit = 16;
inline constexpr std::size_t kMaxTrailers = 100;

class Response {
 public:
  std::uint16_t status = 0;
  std::vector<Header> headers;  // arrival order, trimmed
  BodyMode body = BodyMode::Done;
  std::uint64_t remaining = 0;
  bool trailers_done = false;

  // The next body bytes; 0 at the end of the body.
  HttpResult<std::size_t> read(std::span<std::uint8_t> buffer, const RequestOptions& options);
  // The first header of that name, ASCII case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body's announced length when it is length-delimited.
  std::optional<std::uint64_t> content_length() const {
    return body == BodyMode::Length || (body == BodyMode::Done && length_delimited_) ? std::optional(length_)
                                                                                      : std::nullopt;
  }

  // Reads a status line and headers from a stream (the part of `get` after
  // the request is sent).
  static HttpResult<Response> read_head(std::unique_ptr<Stream> stream, const RequestOptions& options);

 private:
  HttpResult<std::string> line(std::size_t limit, const RequestOptions& options);
  HttpResult<std::size_t> conn_read(std::span<std::uint8_t> buffer, const RequestOptions& options);

  std::unique_ptr<Stream> stream_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::uint64_t length_ = 0;
  bool length_delimited_ = false;
};

// Sends one GET with the caller's extra headers and returns once the head
// has been read.
HttpResult<Response> get(const Url& url, std::span<const Header> headers, const RequestOptions& options);

}  // namespace osprane::fetch::http
