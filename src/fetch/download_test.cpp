#include "fetch/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "base/testing/file_bytes.h"
#include "base/testing/log_capture.h"
#include "fetch/testing/loopback_server.h"

namespace osprane::fetch {
namespace {

using testing::LoopbackServer;
using testing::Reply;
using testing::Request;

std::string read_text(const std::filesystem::path& path) {
  const auto bytes = osprane::testing::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// sha256sum's answer for a file.
std::string sha256sum(const std::filesystem::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

std::string digest_of(std::string_view content, const std::filesystem::path& scratch) {
  write_text(scratch, content);
  return *sha256_file(scratch);
}

// Serves files by path with Range support; anything unknown is 404.
struct Files {
  std::map<std::string, std::string> content;

  void operator()(const Request& request, Reply& reply) const {
    const auto found = content.find(request.target);
    if (found == content.end()) {
      reply.write(testing::response(404, "missing"));
      return;
    }
    const std::string& body = found->second;
    if (const auto range = request.header("range")) {
      const std::uint64_t from = std::stoull(range->substr(6));
      if (from >= body.size()) {
        reply.write(testing::response(416, ""));
        return;
      }
      reply.write(testing::response(206, std::string_view(body).substr(from),
                                    "Content-Range: bytes " + std::to_string(from) + "-" +
                                        std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n"));
      return;
    }
    reply.write(testing::response(200, body));
  }
};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("download_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "scratch");
    folder_ = dir_ / "out";
    options_.attempts = 1;
    options_.stall_timeout = std::chrono::seconds(5);
    options_.connect_timeout = std::chrono::seconds(5);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  FileSpec spec(std::string name, std::optional<std::string> content, bool with_digest = true) {
    FileSpec f;
    f.name = std::move(name);
    if (content) {
      f.size = content->size();
      f.max_size = content->size();
      if (with_digest) f.sha256 = digest_of(*content, dir_ / "scratch" / "d");
    } else {
      f.max_size = 1 << 20;
    }
    return f;
  }

  std::string run(std::span<const FileSpec> files, std::vector<std::string> mirror_list) {
    const auto r = download(files, mirror_list, folder_, options_, cancel_, [this](const Progress& p) {
      progress_.push_back(p);
    });
    return r ? "ok" : r.error().display();
  }
  std::string run_one(const FileSpec& file, const std::string& url) {
    const auto r = download_url(file, url, folder_, options_, cancel_, {});
    return r ? "ok" : r.error().display();
  }

  std::filesystem::path dir_, folder_;
  FetchOptions options_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Progress> progress_;
};

TEST_F(Download, FetchesVerifiesAndMatchesSha256sum) {
  const std::string content = pseudo_random_bytes(700'000, 1);
  LoopbackServer server(Files{{{"/m/model.bin", content}, {"/m/notes.txt", "small text"}}});
  const FileSpec files[] = {spec("model.bin", content), spec("notes.txt", std::nullopt)};
  ASSERT_EQ(run(files, {server.url() + "/m"}), "ok");
  EXPECT_EQ(sha256sum(folder_ / "model.bin"), *files[0].sha256);
  EXPECT_EQ(read_text(folder_ / "notes.txt"), "small text");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "model.bin.part"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().done, 700'000u + 10u);
  EXPECT_EQ(progress_.front().total, 700'000u);
  EXPECT_EQ(progress_.front().source, server.url() + "/m");
  // Everything is complete now: a second run makes no request.
  const auto requests = server.log().size();
  ASSERT_EQ(run(files, {server.url() + "/m"}), "ok");
  EXPECT_EQ(server.log().size(), requests);
}

TEST_F(Download, ResumesWithRangeAndStartsOverWhenTheServerDisagrees) {
  const std::string content = pseudo_random_bytes(1000, 2);
  const FileSpec file = spec("f.bin", content);
  std::filesystem::create_directories(folder_);
  {
    LoopbackServer server(Files{{{"/f.bin", content}}});
    write_text(folder_ / "f.bin.part", content.substr(0, 400));
    ASSERT_EQ(run_one(file, server.url() + "/f.bin"), "ok");
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].header("range"), "bytes=400-");
    EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  }
  std::filesystem::remove(folder_ / "f.bin");
  {
    // A server that ignores the Range and answers 200 restarts the file.
    LoopbackServer server([&](const Request&, Reply& reply) { reply.write(testing::response(200, content)); });
    write_text(folder_ / "f.bin.part", "garbage that is not the start");
    ASSERT_EQ(run_one(file, server.url() + "/f.bin"), "ok");
    EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  }
  std::filesystem::remove(folder_ / "f.bin");
  {
    // 416 deletes the partial file; the next attempt starts from 0.
    options_.attempts = 2;
    LoopbackServer server([&](const Request& request, Reply& reply) {
      if (request.header("range")) reply.write(testing::response(416, ""));
      else reply.write(testing::response(200, content));
    });
    write_text(folder_ / "f.bin.part", content.substr(0, 10));
    ASSERT_EQ(run_one(file, server.url() + "/f.bin"), "ok");
    ASSERT_EQ(server.log().size(), 2u);
    EXPECT_FALSE(server.log()[1].header("range"));
    EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  }
  std::filesystem::remove(folder_ / "f.bin");
  {
    // A complete partial file is verified and renamed without a request.
    LoopbackServer server(Files{});
    write_text(folder_ / "f.bin.part", content);
    ASSERT_EQ(run_one(file, server.url() + "/f.bin"), "ok");
    EXPECT_TRUE(server.log().empty());
    EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  }
  {
    // A final file with the right size and the wrong digest is fetched again.
    write_text(folder_ / "f.bin", std::string(1000, 'x'));
    LoopbackServer server(Files{{{"/f.bin", content}}});
    ASSERT_EQ(run_one(file, server.url() + "/f.bin"), "ok");
    EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  }
}

// Every way one attempt fails, with what the failure list says and what
// is left on disk.
TEST_F(Download, FailureTable) {
  const std::string content = pseudo_random_bytes(1000, 3);
  struct Case {
    std::string name;
    LoopbackServer::Handler handler;
    bool sized;
    std::optional<std::string> partial;  // partial file before the attempt
    std::string failure;                 // after "<mirror>: "
    bool partial_kept;
  };
  const auto status = [](int code) {
    return [code](const Request&, Reply& reply) { reply.write(testing::response(code, "x")); };
  };
  const auto raw = [](std::string bytes) { return [bytes](const Request&, Reply& reply) { reply.write(bytes); }; };
  const std::string sized_digest = digest_of(content, dir_ / "scratch" / "d");
  std::vector<Case> cases = {
      {"401", status(401), true, {}, "access denied (HTTP 401)", false},
      {"403", status(403), true, {}, "access denied (HTTP 403)", false},
      {"404", status(404), true, {}, "not found (HTTP 404)", false},
      {"410", status(410), true, {}, "not found (HTTP 410)", false},
      {"418", status(418), true, {}, "HTTP 418", false},
      {"300", status(300), true, {}, "HTTP 300", false},
      {"503", status(503), true, {}, "server error (HTTP 503)", false},
      {"206 unasked", raw("HTTP/1.1 206 P\r\nContent-Length: 1\r\n\r\nx"), true, {}, "HTTP 206", false},
      {"redirect without location", raw("HTTP/1.1 302 F\r\nContent-Length: 0\r\n\r\n"), true, {},
       "redirect without a location", false},
      {"redirect elsewhere", raw("HTTP/1.1 301 F\r\nLocation: ftp://x/\r\nContent-Length: 0\r\n\r\n"), true, {},
       "unusable URL: redirect to an unsupported location `ftp:`", false},
      {"wrong length", raw(testing::response(200, content + "!")), true, {},
       "the server's file has the wrong size (1001 bytes)", false},
      {"too much", raw("HTTP/1.1 200 OK\r\n\r\n" + content + "more"), true, {},
       "the server sent more than the expected 1000 bytes", false},
      {"too much unsized", raw("HTTP/1.1 200 OK\r\n\r\n" + std::string(2000, 'z')), false, {},
       "the server sent more than the expected 1024 bytes", false},
      {"empty", raw("HTTP/1.1 200 OK\r\n\r\n"), false, {}, "the server sent an empty file", false},
      {"incomplete", raw("HTTP/1.1 200 OK\r\n\r\n" + content.substr(0, 600)), true, {}, "incomplete (600 of 1000 bytes)",
       true},
      {"cut short", raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + content.substr(0, 300)), true, {},
       "unexpected response: the connection closed before the end of the file", true},
      {"cut short unsized", raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + content.substr(0, 300)), false, {},
       "unexpected response: the connection closed before the end of the file", false},
      {"damaged", raw(testing::response(200, std::string(1000, 'd'))), true, {},
       "the file is damaged or not the official one (SHA-256 " + digest_of(std::string(1000, 'd'), dir_ / "scratch" / "e") + ")",
       false},
      {"damaged earlier", status(500), true, std::string(1000, 'd'),
       "the file is damaged or not the official one (SHA-256 " + digest_of(std::string(1000, 'd'), dir_ / "scratch" / "e") + ")",
       false},
      {"416", status(416), true, content.substr(0, 10), "the partial download didn't match; starting over", false},
      {"bad range", raw("HTTP/1.1 206 P\r\nContent-Range: items 1-2/3\r\nContent-Length: 1\r\n\r\nx"), true,
       content.substr(0, 10), "bad Content-Range `items 1-2/3`", true},
      {"wrong place", raw("HTTP/1.1 206 P\r\nContent-Range: bytes 5-999/1000\r\nContent-Length: 1\r\n\r\nx"), true,
       content.substr(0, 10), "the server resumed at the wrong place (bytes 5-999/1000)", true},
      {"wrong total", raw("HTTP/1.1 206 P\r\nContent-Range: bytes 10-999/2000\r\nContent-Length: 1\r\n\r\nx"), true,
       content.substr(0, 10), "the server resumed at the wrong place (bytes 10-999/2000)", true},
      {"not http", raw("SSH-2.0\r\n\r\n"), true, {}, "unexpected response: not an HTTP/1.x response: SSH-2.0", false},
      {"stall", [](const Request&, Reply& reply) {
         reply.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab");
         reply.pause(std::chrono::seconds(20));
       }, true, {}, "the server stopped sending data", true},
  };
  options_.stall_timeout = std::chrono::milliseconds(700);
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    FileSpec file;
    file.name = "f.bin";
    if (c.sized) {
      file.size = 1000;
      file.max_size = 1000;
      file.sha256 = sized_digest;
    } else {
      file.max_size = 1024;
    }
    if (c.partial) write_text(folder_ / "f.bin.part", *c.partial);
    LoopbackServer server(c.handler);
    const std::string mirror = server.url() + "/m";
    EXPECT_EQ(run(std::span(&file, 1), {mirror + "?key=secret"}),
              "could not download f.bin: " + mirror + ": " + c.failure)
        << c.name;
    EXPECT_EQ(std::filesystem::exists(folder_ / "f.bin.part"), c.partial_kept) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "f.bin")) << c.name;
  }
}

TEST_F(Download, WarningsNameTheAddressWithoutItsQuery) {
  LoopbackServer failing([](const Request&, Reply& reply) { reply.write(testing::response(503, "")); });
  osprane::testing::LogCapture log;
  options_.attempts = 2;
  const FileSpec file = spec("f.bin", std::string("data"));
  EXPECT_NE(run(std::span(&file, 1), {failing.url() + "/m?token=secret"}), "ok");
  const std::vector<std::string> warnings = log.messages("osprane_fetch::download");
  // The file's address is "<mirror>/<name>", so here the name sits inside
  // the query and is cut off with it.
  const std::string address = failing.url() + "/m";
  EXPECT_EQ(warnings, (std::vector<std::string>{"download of " + address + ": server error (HTTP 503) (retrying)",
                                                "download of " + address + ": server error (HTTP 503) (retrying)"}));
}

TEST_F(Download, UnreachableMirrorsAndTheirOrder) {
  const std::string content = "the data";
  LoopbackServer good(Files{{{"/f.bin", content}}});
  LoopbackServer missing(Files{});
  LoopbackServer failing([](const Request&, Reply& reply) { reply.write(testing::response(503, "")); });
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::free_port());
  FileSpec file = spec("f.bin", content);
  options_.attempts = 3;
  ASSERT_EQ(run(std::span(&file, 1), {refused, missing.url(), failing.url(), good.url()}), "ok");
  EXPECT_EQ(missing.log().size(), 1u);  // 404 moves on at once
  EXPECT_EQ(failing.log().size(), 3u);  // 503 is tried `attempts` times
  EXPECT_EQ(read_text(folder_ / "f.bin"), content);
  std::filesystem::remove_all(folder_);
  const std::string all_failed = run(std::span(&file, 1), {refused, missing.url(), failing.url()});
  EXPECT_TRUE(all_failed.starts_with("could not download f.bin: " + refused + "/: could not connect: 127.0.0.1: "))
      << all_failed;
  EXPECT_TRUE(all_failed.ends_with("; " + missing.url() + "/: not found (HTTP 404); " + failing.url() +
                                   "/: server error (HTTP 503); " + failing.url() + "/: server error (HTTP 503); " +
                                   failing.url() + "/: server error (HTTP 503)"))
      << all_failed;
  for (const auto& [attempts, expected] : std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 1}, {100, 16}}) {
    LoopbackServer counting([](const Request&, Reply& reply) { reply.write(testing::response(503, "")); });
    options_.attempts = attempts;
    EXPECT_NE(run(std::span(&file, 1), {counting.url()}), "ok");
    EXPECT_EQ(counting.log().size(), expected);
  }
}

// /r/N redirects to /r/N-1 ... /r/0, which serves the file.
void redirect_chain(const Request& request, Reply& reply) {
  const int n = std::stoi(request.target.substr(3));
  if (n == 0) reply.write(testing::response(200, "arrived"));
  else reply.write(testing::response(302, "", "Location: " + std::to_string(n - 1) + "\r\n"));
}

TEST_F(Download, EightRedirectsAreFollowedNineAreNot) {
  LoopbackServer server(redirect_chain);
  FileSpec file = spec("f.txt", std::nullopt);
  EXPECT_EQ(run_one(file, server.url() + "/r/8"), "ok");
  EXPECT_EQ(read_text(folder_ / "f.txt"), "arrived");
  std::filesystem::remove(folder_ / "f.txt");
  EXPECT_EQ(run_one(file, server.url() + "/r/9"),
            "could not download f.txt: " + server.url() + "/r/9: too many redirects");
}

TEST_F(Download, ValidationTable) {
  FileSpec ok = spec("a.bin", std::string("x"));
  const auto invalid = [&](std::vector<FileSpec> files, std::size_t mirrors = 1) {
    const auto r = download(files, std::vector<std::string>(mirrors, "http://127.0.0.1:1"), folder_, options_, cancel_, {});
    return r ? std::string("ok") : r.error().display();
  };
  const std::string bad_name = "invalid download: a filename must be a unique, ordinary filename";
  for (const char* name : {"con.txt", "Aux", "com1.bin", "LPT9", "x.part", ".hidden", "a:b", "a/b", "a\\b", "trail ",
                           "trail.", "", "tab\tname", "c1\xc2\x85"}) {
    FileSpec f = ok;
    f.name = name;
    EXPECT_EQ(invalid({f}), bad_name) << name;
  }
  FileSpec long_name = ok;
  long_name.name = std::string(256, 'n');
  EXPECT_EQ(invalid({long_name}), bad_name);
  EXPECT_EQ(invalid({ok, ok}), bad_name);
  const std::string bad_size = "invalid download: invalid file size or SHA-256";
  for (const auto& change : std::vector<std::function<void(FileSpec&)>>{
           [](FileSpec& f) { f.sha256 = std::string(64, 'A'); }, [](FileSpec& f) { f.sha256 = std::string(63, 'a'); },
           [](FileSpec& f) { f.size = 0; }, [](FileSpec& f) { f.max_size = 0; },
           [](FileSpec& f) { f.size = 2; }}) {
    FileSpec f = ok;
    change(f);
    EXPECT_EQ(invalid({f}), bad_size);
  }
  FileSpec huge1 = ok, huge2 = ok;
  huge1.name = "h1";
  huge2.name = "h2";
  huge1.size = huge2.size = huge1.max_size = huge2.max_size = ~std::uint64_t{0} / 2 + 1;
  huge1.sha256 = huge2.sha256 = std::nullopt;
  EXPECT_EQ(invalid({huge1, huge2}), "invalid download: total size overflow");
  EXPECT_EQ(invalid({ok}, 17), "invalid download: too many mirrors");
  std::vector<FileSpec> many;
  for (int i = 0; i < 257; ++i) {
    FileSpec f = ok;
    f.name = "f" + std::to_string(i);
    many.push_back(f);
  }
  EXPECT_EQ(invalid(many), "invalid download: too many files");
  EXPECT_FALSE(std::filesystem::exists(folder_));
  // Names that only look reserved, and names differing in case, pass.
  std::vector<FileSpec> fine;
  for (const char* name : {"COM0", "com10", "CONSOLE", "Same", "same"}) {
    FileSpec f = ok;
    f.name = name;
    fine.push_back(f);
  }
  EXPECT_EQ(invalid(fine, 0), "no download location is configured for this model in this build");
}

TEST_F(Download, LocalProblemsStopAtOnceAndBadMirrorsAreSkipped) {
  LoopbackServer server(Files{{{"/f.bin", "data"}}});
  const FileSpec file = spec("f.bin", std::string("data"));
  // Something that cannot be deleted where the partial file belongs.
  std::filesystem::create_directories(folder_ / "f.bin.part" / "inside");
  EXPECT_EQ(run(std::span(&file, 1), {server.url()}), (folder_ / "f.bin.part").string() + ": Is a directory");
  EXPECT_TRUE(server.log().empty());
  std::filesystem::remove_all(folder_ / "f.bin.part");
  // A mirror that is no address is given up with the short form "mirror".
  EXPECT_EQ(run(std::span(&file, 1), {"ftp://old.example", server.url()}), "ok");
  std::filesystem::remove(folder_ / "f.bin");
  EXPECT_EQ(run(std::span(&file, 1), {"ftp://old.example"}),
            "could not download f.bin: mirror: unusable URL: only http:// and https:// are supported");
}

TEST_F(Download, NoMirrorsIsFineWhenEverythingIsThere) {
  std::filesystem::create_directories(folder_);
  write_text(folder_ / "a.bin", "x");
  const FileSpec file = spec("a.bin", std::string("x"));
  EXPECT_EQ(run(std::span(&file, 1), {}), "ok");
  write_text(dir_ / "blocker", "a file where the folder should be");
  folder_ = dir_ / "blocker" / "sub";
  EXPECT_TRUE(run(std::span(&file, 1), {}).starts_with("can't create " + folder_.string() + ": "));
}

TEST_F(Download, CancelStopsBetweenAttemptsAndDuringTransfers) {
  LoopbackServer failing([this](const Request&, Reply& reply) {
    cancel_->store(true);
    reply.write(testing::response(503, ""));
  });
  options_.attempts = 5;
  const FileSpec file = spec("f.bin", std::string("data"));
  EXPECT_EQ(run(std::span(&file, 1), {failing.url()}), "the download was cancelled");
  EXPECT_EQ(failing.log().size(), 1u);
  cancel_->store(false);
  LoopbackServer stalling([](const Request&, Reply& reply) {
    reply.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nd");
    reply.pause(std::chrono::seconds(20));
  });
  options_.stall_timeout = std::chrono::seconds(30);
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel_->store(true);
  });
  EXPECT_EQ(run(std::span(&file, 1), {stalling.url()}), "the download was cancelled");
  canceller.join();
  EXPECT_EQ(read_text(folder_ / "f.bin.part"), "d");  // kept for a later resume
}

class DownloadTls : public Download {
 protected:
  static void SetUpTestSuite() {
    pki_ = new testing::TestPki(
        testing::TestPki::make(std::filesystem::temp_directory_path() / ("download_pki_" + std::to_string(::getpid()))));
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(pki_->dir);
    delete pki_;
  }
  void SetUp() override {
    Download::SetUp();
    options_.tls = *http::TlsConfig::with_roots(pki_->ca);
    options_.token_env = "OSPRANE_TEST_DOWNLOAD_TOKEN";
  }
  void TearDown() override {
    ::unsetenv("OSPRANE_TEST_DOWNLOAD_TOKEN");
    Download::TearDown();
  }
  static testing::TestPki* pki_;
};
testing::TestPki* DownloadTls::pki_ = nullptr;

TEST_F(DownloadTls, TokenReachesOnlyTheFirstHostOverHttps) {
  ::setenv("OSPRANE_TEST_DOWNLOAD_TOKEN", "  s3cret \n", 1);
  LoopbackServer other(Files{{{"/final.bin", "payload"}}}, pki_->good);
  LoopbackServer first([&](const Request& request, Reply& reply) {
    if (request.target == "/start") reply.write(testing::response(302, "", "Location: /again\r\n"));
    else reply.write(testing::response(302, "", "Location: " + other.url("127.0.0.1") + "/final.bin\r\n"));
  }, pki_->good);
  const FileSpec file = spec("final.bin", std::string("payload"));
  ASSERT_EQ(run_one(file, first.url("localhost") + "/start"), "ok");
  const auto first_log = first.log();
  ASSERT_EQ(first_log.size(), 2u);
  for (const auto& r : first_log) EXPECT_EQ(r.header("authorization"), "Bearer s3cret");
  ASSERT_EQ(other.log().size(), 1u);
  EXPECT_FALSE(other.log()[0].header("authorization"));

  // Never over plain http; a token of white space sends nothing.
  std::filesystem::remove_all(folder_);
  LoopbackServer plain(Files{{{"/final.bin", "payload"}}});
  ASSERT_EQ(run_one(file, plain.url() + "/final.bin"), "ok");
  EXPECT_FALSE(plain.log()[0].header("authorization"));
  std::filesystem::remove_all(folder_);
  ::setenv("OSPRANE_TEST_DOWNLOAD_TOKEN", " \t ", 1);
  LoopbackServer blank(Files{{{"/final.bin", "payload"}}}, pki_->good);
  ASSERT_EQ(run_one(file, blank.url("localhost") + "/final.bin"), "ok");
  EXPECT_FALSE(blank.log()[0].header("authorization"));
}

TEST_F(DownloadTls, SecureFailuresMoveToTheNextMirror) {
  LoopbackServer plain(Files{{{"/f.bin", "payload"}}});
  LoopbackServer downgrade([&](const Request&, Reply& reply) {
    reply.write(testing::response(302, "", "Location: " + plain.url() + "/f.bin\r\n"));
  }, pki_->good);
  LoopbackServer expired(Files{{{"/f.bin", "payload"}}}, pki_->expired);
  LoopbackServer good(Files{{{"/f.bin", "payload"}}}, pki_->good);
  const FileSpec file = spec("f.bin", std::string("payload"));
  const std::string result = run(std::span(&file, 1), {downgrade.url("localhost"), expired.url("localhost")});
  EXPECT_EQ(result, "could not download f.bin: " + downgrade.url("localhost") +
                        "/: unusable URL: redirect from https to http refused; " + expired.url("localhost") +
                        "/: secure connection failed: certificate verify failed: certificate has expired");
  EXPECT_TRUE(plain.log().empty());
  EXPECT_EQ(run(std::span(&file, 1), {expired.url("localhost"), good.url("localhost")}), "ok");
}

TEST(Mirrors, ListRules) {
  const auto dir = std::filesystem::temp_directory_path() / ("mirrors_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_text(dir / "list.txt", "https://c.example/ # comment\r\n# whole line\nhttps://a.example//\nnot a url\n");
  const std::string_view builtin[] = {"https://d.example", "https://a.example"};
  EXPECT_EQ(mirrors("https://a.example/,https://b.example\t\nhttps://a.example  ftp://x", dir / "list.txt", builtin),
            (std::vector<std::string>{"https://a.example", "https://b.example", "https://c.example", "https://d.example"}));
  write_text(dir / "big.txt", "https://c.example\n" + std::string(65536, '#'));
  EXPECT_EQ(mirrors(std::nullopt, dir / "big.txt", {}), std::vector<std::string>{});
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "https://m" + std::to_string(i) + ".example ";
  const auto capped = mirrors(seventeen, std::nullopt, {});
  ASSERT_EQ(capped.size(), 16u);
  EXPECT_EQ(capped.back(), "https://m15.example");
  std::filesystem::remove_all(dir);
}

TEST(ContentRange, ParseTable) {
  using R = std::optional<ContentRange>;
  const std::pair<std::string, R> cases[] = {
      {"bytes 400-999/1000", ContentRange{400, 1000}},
      {"  bytes   400 - 999 /  1000 ", ContentRange{400, 1000}},
      {"bytes 0-0/*", ContentRange{0, std::nullopt}},
      {"bytes +5-+6/+7", ContentRange{5, 7}},
      {"bytes 9-8/10", std::nullopt},
      {"items 0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes 01/2", std::nullopt},
      {"bytes a-1/2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_range(text), expected) << text;
}

TEST(Sha256, FileDigestAndErrors) {
  const auto path = std::filesystem::temp_directory_path() / ("sha_test_" + std::to_string(::getpid()));
  write_text(path, "abc");
  EXPECT_EQ(*sha256_file(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::filesystem::remove(path);
  const auto missing = sha256_file(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), path.string() + ": No such file or directory");
}

}  // namespace
}  // namespace osprane::fetch
