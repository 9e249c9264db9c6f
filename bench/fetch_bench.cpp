// A large loopback download through the verified downloader beside
// `curl -o` fetching the same bytes from the same server into the same
// folder. One thread each (the download thread; curl is one process).
// Sides alternate after a warm-up; medians of five; ratio = our rate over
// curl's. Our side also flushes the file to the disk before its rename,
// which curl does not: a second peer row runs `sync FILE` after curl so
// that both sides end with the file on the disk. OSPRANE_BENCH_DOWNLOAD_MB
// sets the size (1024).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fetch/download.h"
#include "peer_process.h"

namespace {

// Answers every GET with `size` bytes of a repeating pattern.
class PatternServer {
 public:
  explicit PatternServer(std::uint64_t size) : size_(size), block_(1 << 20) {
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>((i * 131) >> 3);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PatternServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char head[8192];
      std::string got;
      while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
        const ssize_t n = ::recv(c, head, sizeof head, 0);
        if (n <= 0) break;
        got.append(head, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) + "\r\n\r\n";
      bool ok = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
      for (std::uint64_t left = size_; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block_.size()));
        const ssize_t put = ::send(c, block_.data(), n, MSG_NOSIGNAL);
        ok = put > 0;
        if (ok) left -= static_cast<std::uint64_t>(put);
      }
      ::close(c);
    }
  }

  std::uint64_t size_;
  std::vector<char> block_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LoopbackDownloadVsCurl(benchmark::State& state) {
  const char* mb_text = std::getenv("OSPRANE_BENCH_DOWNLOAD_MB");
  const std::uint64_t size = (mb_text ? std::strtoull(mb_text, nullptr, 10) : 1024) << 20;
  PatternServer server(size);
  const auto dir = std::filesystem::temp_directory_path() / ("fetch_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  osprane::fetch::FileSpec file{"big.bin", size, std::nullopt, size};
  osprane::fetch::FetchOptions options;
  const auto ours = [&] {
    std::filesystem::remove(dir / "big.bin");
    const auto start = std::chrono::steady_clock::now();
    const auto r = osprane::fetch::download_url(file, server.url(), dir, options, nullptr, {});
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || std::filesystem::file_size(dir / "big.bin") != size) state.SkipWithError("our download failed");
    return s;
  };
  const std::string curl = "curl -s -o '" + (dir / "curl.bin").string() + "' " + server.url();
  const std::string curl_synced = curl + " && sync '" + (dir / "curl.bin").string() + "'";
  const auto peer_with = [&](const std::string& command) {
    std::filesystem::remove(dir / "curl.bin");
    const double s = osprane::bench::run(command);
    if (s < 0 || std::filesystem::file_size(dir / "curl.bin") != size) state.SkipWithError("curl failed");
    return s;
  };
  for (auto _ : state) {
    ours();
    peer_with(curl);  // warm-up
    std::vector<double> our_times, curl_times, synced_times;
    for (int i = 0; i < 5; ++i) {
      our_times.push_back(ours());
      curl_times.push_back(peer_with(curl));
      synced_times.push_back(peer_with(curl_synced));
    }
    const double mb = static_cast<double>(size) / (1 << 20);
    const double our_rate = mb / median(our_times), curl_rate = mb / median(curl_times),
                 synced_rate = mb / median(synced_times);
    state.counters["ours_MiBps"] = our_rate;
    state.counters["curl_MiBps"] = curl_rate;
    state.counters["curl_sync_MiBps"] = synced_rate;
    state.counters["ratio"] = our_rate / curl_rate;
    state.counters["ratio_synced"] = our_rate / synced_rate;
    std::printf("loopback download %.0f MiB, 1 thread each, medians of 5: ours %.0f MiB/s; curl -o %.0f MiB/s "
                "(ours/curl %.2f); curl -o + sync %.0f MiB/s (ours/curl %.2f)\n",
                mb, our_rate, curl_rate, our_rate / curl_rate, synced_rate, our_rate / synced_rate);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoopbackDownloadVsCurl)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
