#include "fetch/http.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fetch/testing/loopback_server.h"

namespace osprane::fetch::http {
namespace {

using testing::LoopbackServer;
using testing::Reply;
using testing::Request;

std::string error_of(const HttpResult<Url>& r) { return r ? "ok" : r.error().display(); }

TEST(Url, ParseTable) {
  struct Case {
    std::string text;
    std::string host, path;
    int port;
    bool https;
    std::string host_header, display;
  };
  const Case cases[] = {
      {"https://EXAMPLE.org", "example.org", "/", 443, true, "example.org", "https://example.org/"},
      {"  http://a.b:8080/x/y?q=1#frag ", "a.b", "/x/y?q=1", 8080, false, "a.b:8080", "http://a.b:8080/x/y"},
      {"https://h:443/p", "h", "/p", 443, true, "h", "https://h/p"},
      {"http://h?x=1", "h", "/?x=1", 80, false, "h", "http://h/"},
      {"https://[::1]:8443/f", "::1", "/f", 8443, true, "[::1]:8443", "https://[::1]:8443/f"},
      {"https://[::1]junk/f", "::1", "/f", 443, true, "[::1]", "https://[::1]/f"},
      {"http://h:+81/", "h", "/", 81, false, "h:81", "http://h:81/"},
      {"http://under_score.x-y/", "under_score.x-y", "/", 80, false, "under_score.x-y", "http://under_score.x-y/"},
  };
  for (const Case& c : cases) {
    const auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().display();
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->https, c.https) << c.text;
    EXPECT_EQ(url->host_header(), c.host_header) << c.text;
    EXPECT_EQ(url->display(), c.display) << c.text;
  }
}

TEST(Url, RefusalTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://h/", "only http:// and https:// are supported"},
      {"HTTPS://h/", "only http:// and https:// are supported"},
      {"file:///etc/passwd", "only http:// and https:// are supported"},
      {"https://user:pw@h/", "user names and passwords in URLs are not supported"},
      {"https://h/a b", "contains spaces or control characters"},
      {"https://h/\x7f", "contains spaces or control characters"},
      {"https://h/\xc2\x85x", "contains spaces or control characters"},
      {"https://[::1/", "unterminated IPv6 address"},
      {"https://h:0/", "bad port"},
      {"https://h:65536/", "bad port"},
      {"https://h:/", "bad port"},
      {"https://h:8a/", "bad port"},
      {"https://[::1]:/", "bad port"},
      {"https:///path", "bad host name"},
      {"https://h%41/", "bad host name"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(error_of(Url::parse(text)), "unusable URL: " + reason) << text;
}

TEST(Url, LengthIsMeasuredBeforeTrimming) {
  std::string exact = "https://h/" + std::string(kMaxUrlBytes - 10, 'a');
  ASSERT_EQ(exact.size(), kMaxUrlBytes);
  EXPECT_TRUE(Url::parse(exact));
  EXPECT_EQ(error_of(Url::parse(exact + " ")), "unusable URL: URL exceeds 16 KiB");
}

TEST(Url, JoinTable) {
  const Url base = *Url::parse("https://h.example:8443/dir/file.bin?sig=1");
  const std::pair<std::string, std::string> cases[] = {
      {"other.bin", "https://h.example:8443/dir/other.bin"},
      {"/root.bin?x", "https://h.example:8443/root.bin"},
      {"//cdn.example/a", "https://cdn.example/a"},
      {"  https://else.example/b ", "https://else.example/b"},
      {"../up", "https://h.example:8443/dir/../up"},
  };
  for (const auto& [location, display] : cases) {
    const auto joined = Url::join(base, location);
    ASSERT_TRUE(joined) << location << ": " << joined.error().display();
    EXPECT_EQ(joined->display(), display) << location;
  }
  EXPECT_EQ(Url::join(base, "/root.bin?x")->path, "/root.bin?x");
  EXPECT_EQ(error_of(Url::join(base, "http://h.example/")), "unusable URL: redirect from https to http refused");
  EXPECT_EQ(error_of(Url::join(base, "mailto:me@example")),
            "unusable URL: redirect to an unsupported location `mailto:`");
  EXPECT_EQ(error_of(Url::join(*Url::parse("http://[::1]:81/a/b"), "c")), "ok");
  EXPECT_EQ(Url::join(*Url::parse("http://[::1]:81/a/b"), "c")->display(), "http://[::1]:81/a/c");
  EXPECT_EQ(Url::join(*Url::parse("http://h/a"), "https://h/b")->https, true);
}

// The response reader over bytes in memory, handed out in small pieces so
// that lines straddle refills.
struct Read {
  HttpResult<Response> head;
  std::string body;
  std::optional<HttpError> body_error;
};

Read read_all(std::string raw, std::size_t piece = 7) {
  RequestOptions options;
  auto stream = std::make_unique<MemoryStream>(std::vector<std::uint8_t>(raw.begin(), raw.end()), piece);
  Read out{Response::read_head(std::move(stream), options), {}, {}};
  if (!out.head) return out;
  std::uint8_t buffer[5];
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto n = out.head->read(buffer, options);
    if (!n) {
      out.body_error = n.error();
      break;
    }
    if (*n == 0) break;
    out.body.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return out;
}

std::string outcome(const Read& r) {
  if (!r.head) return "head: " + r.head.error().display();
  if (r.body_error) return "body: " + r.body_error->display();
  return std::to_string(r.head->status) + " " + r.body;
}

TEST(Response, FramingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "200 hello"},
      {"HTTP/1.0 200 OK\nContent-Length:  +5 \n\nhelloEXTRA", "200 hello"},
      {"HTTP/1.1 200 OK\r\n\r\nuntil close", "200 until close"},
      {"HTTP/1.1 204 No\r\nContent-Length: 5\r\n\r\nhello", "204 "},
      {"HTTP/1.1 304 No\r\nContent-Length: 5\r\n\r\n", "304 "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "200 "},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: 2\r\n\r\n"
       "4;ext=1\r\nabcd\r\n+3\r\nefg\r\n0\r\nTrailer: x\r\n\r\n",
       "200 abcdefg"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "body: unexpected response: bad chunk size `zz`"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n",
       "body: unexpected response: missing CRLF after a chunk"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc",
       "body: unexpected response: the connection closed in the middle of a chunk"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       "body: unexpected response: the connection closed before the end of the file"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9x\r\n\r\n", "head: unexpected response: bad Content-Length `9x`"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "head: unexpected response: bad Content-Length `99999999999999999999`"},
      {"SPDY/3 200 OK\r\n\r\n", "head: unexpected response: not an HTTP/1.x response: SPDY/3 200 OK"},
      {"HTTP/1.1 abc OK\r\n\r\n", "head: unexpected response: bad status line"},
      {"HTTP/1.1 70000 OK\r\n\r\n", "head: unexpected response: bad status line"},
      {"HTTP/1.1 200 OK\r\nX: y", "head: unexpected response: connection closed in the middle of the response"},
      {"", "head: unexpected response: connection closed in the middle of the response"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(outcome(read_all(raw)), expected) << raw;
}

TEST(Response, HeadLimits) {
  const auto with_fields = [](int n) {
    std::string raw = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < n; ++i) raw += "F" + std::to_string(i) + ": v\r\n";
    return raw + "Content-Length: 0\r\n\r\n";
  };
  // 201 fields are stored; the 202nd is refused.
  EXPECT_EQ(outcome(read_all(with_fields(200), 4096)), "200 ");
  EXPECT_EQ(outcome(read_all(with_fields(201), 4096)), "head: unexpected response: response headers too large");
  const std::string big(40000, 'v');
  EXPECT_EQ(outcome(read_all("HTTP/1.1 200 OK\r\nA: " + big + "\r\nB: " + big + "\r\n\r\n", 4096)),
            "head: unexpected response: response headers too large");
  EXPECT_EQ(outcome(read_all("HTTP/1.1 200 OK\r\nA: " + std::string(70000, 'v'), 16384)),
            "head: unexpected response: header line too long");
  const std::string long_status(100, 'Q');
  EXPECT_EQ(outcome(read_all(long_status + "\r\n\r\n")),
            "head: unexpected response: not an HTTP/1.x response: " + long_status.substr(0, 60));
  std::string trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  for (int i = 0; i < 100; ++i) trailers += "T: x\r\n";
  EXPECT_EQ(outcome(read_all(trailers + "\r\n", 4096)), "200 a");
  EXPECT_EQ(outcome(read_all(trailers + "T: x\r\n\r\n", 4096)), "body: unexpected response: too many trailers");
  const auto r = read_all("HTTP/1.1 302 Found\r\n  LOCATION :  /next  \r\nno colon line\r\n\r\n");
  ASSERT_TRUE(r.head);
  EXPECT_EQ(r.head->header("location"), "/next");
  EXPECT_EQ(r.head->headers.size(), 1u);
}

// A response that trickles `bytes` and then stalls until the server stops.
LoopbackServer::Handler stalling(std::string bytes) {
  return [bytes](const Request&, Reply& reply) {
    reply.write(bytes);
    reply.pause(std::chrono::seconds(20));
  };
}

TEST(Get, PlainRequestHeadAndBody) {
  LoopbackServer server([](const Request& request, Reply& reply) {
    reply.write(testing::response(200, "body of " + request.target, "X-Test: 1\r\n"));
  });
  RequestOptions options;
  const Url url = *Url::parse(server.url() + "/file.bin?token=abc");
  const std::vector<Header> extra{{"Range", "bytes=5-"}};
  auto response = get(url, extra, options);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("x-test"), "1");
  std::string body(64, '\0');
  const auto n = response->read(std::span(reinterpret_cast<std::uint8_t*>(body.data()), body.size()), options);
  ASSERT_TRUE(n);
  EXPECT_EQ(body.substr(0, *n), "body of /file.bin?token=abc");
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(log[0].header("user-agent"), "Pellora/0.8.0");
  EXPECT_EQ(log[0].header("accept-encoding"), "identity");
  EXPECT_EQ(log[0].header("connection"), "close");
  EXPECT_EQ(log[0].header("range"), "bytes=5-");
}

TEST(Get, RefusesHeaderLineBreaksBeforeConnecting) {
  LoopbackServer server([](const Request&, Reply& reply) { reply.write(testing::response(200, "x")); });
  const Url url = *Url::parse(server.url() + "/");
  for (const Header& h : {Header{"X", "a\nb"}, Header{"X", "a\rb"}, Header{"X:Y", "a"}}) {
    const auto r = get(url, std::span(&h, 1), RequestOptions{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unusable URL: header with a line break");
  }
  EXPECT_TRUE(server.log().empty());
}

TEST(Get, ConnectionFailures) {
  const std::uint16_t port = testing::free_port();
  const auto refused = get(*Url::parse("http://127.0.0.1:" + std::to_string(port) + "/"), {}, RequestOptions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(refused.error().display().starts_with("could not connect: 127.0.0.1: ")) << refused.error().display();
  const auto unknown = get(*Url::parse("http://no-such-host.invalid/"), {}, RequestOptions{});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with("could not connect: no-such-host.invalid: "));
}

TEST(Get, StallAndCancel) {
  LoopbackServer server(stalling("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"));
  const Url url = *Url::parse(server.url() + "/slow");
  std::uint8_t buffer[64];
  {
    RequestOptions options;
    options.stall_timeout = std::chrono::milliseconds(600);
    auto response = get(url, {}, options);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response->read(buffer, options), 3u);
    const auto start = std::chrono::steady_clock::now();
    const auto r = response->read(buffer, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the server stopped sending data");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  }
  {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    RequestOptions options;
    options.cancel = cancel;
    auto response = get(url, {}, options);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response->read(buffer, options), 3u);
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      set_at = std::chrono::steady_clock::now();
      cancel->store(true);
    });
    const auto r = response->read(buffer, options);
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "cancelled");
    // The socket wakes four times a second, so the flag is seen within one
    // poll interval; allow for a loaded machine.
    const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(ended - set_at);
    std::printf("cancel seen after %lld ms\n", static_cast<long long>(lag.count()));
    EXPECT_LT(lag, std::chrono::milliseconds(1000));
  }
}

TEST(Get, SilentServerStallsTheTlsHandshake) {
  // A socket that is listened on but never accepted: the connection is
  // made and no byte ever comes back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  RequestOptions options;
  options.stall_timeout = std::chrono::milliseconds(600);
  const auto r = get(*Url::parse("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"), {}, options);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the server stopped sending data");
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki(
        testing::TestPki::make(std::filesystem::temp_directory_path() / ("fetch_pki_" + std::to_string(::getpid()))));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(pki_->dir);
    delete pki_;
  }
  RequestOptions options() const {
    RequestOptions o;
    o.tls = *TlsConfig::with_roots(pki_->ca);
    o.stall_timeout = std::chrono::seconds(5);
    return o;
  }
  static std::string fetch(const std::string& address, const RequestOptions& options) {
    auto response = get(*Url::parse(address), {}, options);
    if (!response) return response.error().display();
    std::string body(256, '\0');
    std::size_t total = 0;
    for (;;) {
      auto n = response->read(std::span(reinterpret_cast<std::uint8_t*>(body.data()) + total, body.size() - total), options);
      if (!n) return n.error().display();
      if (*n == 0) break;
      total += *n;
    }
    return std::to_string(response->status) + " " + body.substr(0, total);
  }
  static testing::TestPki* pki_;
};
testing::TestPki* Tls::pki_ = nullptr;

LoopbackServer::Handler hello() {
  return [](const Request&, Reply& reply) { reply.write(testing::response(200, "hello")); };
}

TEST_F(Tls, VerifiedConnectionsByNameAndAddress) {
  LoopbackServer server(hello(), pki_->good);
  EXPECT_EQ(fetch(server.url("localhost") + "/", options()), "200 hello");
  EXPECT_EQ(fetch(server.url("127.0.0.1") + "/", options()), "200 hello");
}

TEST_F(Tls, CertificateFailures) {
  const std::pair<testing::Identity, std::string> cases[] = {
      {pki_->expired, "secure connection failed: certificate verify failed: certificate has expired"},
      {pki_->untrusted, "secure connection failed: certificate verify failed: "},
      {pki_->other_name, "secure connection failed: certificate verify failed: "},
  };
  for (const auto& [identity, prefix] : cases) {
    LoopbackServer server(hello(), identity);
    for (const char* host : {"localhost", "127.0.0.1"}) {
      const std::string result = fetch(server.url(host) + "/", options());
      EXPECT_TRUE(result.starts_with(prefix)) << identity.cert << " " << host << ": " << result;
      std::printf("%s via %s: %s\n", identity.cert.filename().c_str(), host, result.c_str());
    }
    EXPECT_TRUE(server.log().empty());
  }
  // The system's public roots do not know the test CA.
  LoopbackServer server(hello(), pki_->good);
  RequestOptions system_roots;
  EXPECT_TRUE(fetch(server.url("localhost") + "/", system_roots).starts_with("secure connection failed: "));
}

TEST_F(Tls, UnexpectedEndOfStreamEndsTheBody) {
  LoopbackServer server([](const Request&, Reply& reply) {
    reply.write("HTTP/1.1 200 OK\r\n\r\nno close notify");
    reply.abort();
  }, pki_->good);
  EXPECT_EQ(fetch(server.url("localhost") + "/", options()), "200 no close notify");
}

// openssl s_server with the test CA's identity, serving a folder; stopped
// by its process id.
class SServer {
 public:
  SServer(const testing::Identity& id, const std::filesystem::path& root, std::vector<std::string> extra)
      : port_(testing::free_port()) {
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(root.c_str()) != 0) ::_exit(127);
      std::vector<std::string> args{"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                    "127.0.0.1:" + std::to_string(port_), "-cert", id.cert, "-key", id.key};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      ::execvp("openssl", argv.data());
      ::_exit(127);
    }
    ready_ = pid_ > 0 && testing::wait_for_port(port_, std::chrono::seconds(10));
  }
  ~SServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string url(std::string_view host) const { return "https://" + std::string(host) + ":" + std::to_string(port_); }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(Tls, AgainstOpensslSServer) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl tool is missing";
  const auto root = pki_->dir / "www";
  std::filesystem::create_directories(root);
  std::ofstream(root / "data.txt") << "served by s_server";
  {
    SServer server(pki_->good, root, {});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(fetch(server.url("localhost") + "/data.txt", options()), "200 served by s_server");
  }
  {
    SServer server(pki_->expired, root, {});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(fetch(server.url("localhost") + "/data.txt", options()),
              "secure connection failed: certificate verify failed: certificate has expired");
  }
  {
    // A server that speaks only TLS 1.1 is refused during the handshake.
    SServer server(pki_->good, root, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(server.ready());
    const std::string result = fetch(server.url("localhost") + "/data.txt", options());
    EXPECT_TRUE(result.starts_with("secure connection failed: ")) << result;
    std::printf("TLS 1.1 server: %s\n", result.c_str());
  }
}

}  // namespace
}  // namespace osprane::fetch::http
