#include "base/log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_name.h"

namespace osprane::base {
namespace {

TEST(Log, SinkGetsRecordsUpToItsLevel) {
  std::vector<std::string> seen;
  LogSink previous = set_log_sink(
      [&](LogLevel level, std::string_view target, std::string_view message) {
        seen.push_back(std::string(log_level_name(level)) + " " + std::string(target) + ": " + std::string(message));
      },
      LogLevel::Info);
  log_error("osprane_test", "broken");
  log_warn("osprane_test", "odd");
  log_debug("osprane_test", "detail");
  EXPECT_TRUE(log_enabled(LogLevel::Info));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  set_log_sink(nullptr);
  EXPECT_FALSE(log_enabled(LogLevel::Error));
  log_error("osprane_test", "nobody hears this");
  set_log_sink(previous);
  EXPECT_EQ(seen, (std::vector<std::string>{"error osprane_test: broken", "warn osprane_test: odd"}));
}

TEST(ThreadName, KernelGetsFifteenBytesTheThreadKeepsAll) {
  EXPECT_EQ(kernel_thread_name("qv-preview-write"), "qv-preview-writ");
  EXPECT_EQ(kernel_thread_name("qv-job-0"), "qv-job-0");
  // "é" is two bytes at offsets 14 and 15: it is left out whole.
  EXPECT_EQ(kernel_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
  std::string seen_full, seen_kernel;
  std::thread t([&] {
    EXPECT_FALSE(thread_name().has_value());
    set_thread_name("qv-demo-scene-10");
    seen_full = std::string(thread_name().value_or(""));
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen_kernel = buffer;
  });
  t.join();
  EXPECT_EQ(seen_full, "qv-demo-scene-10");
  EXPECT_EQ(seen_kernel, "qv-demo-scene-1");
}

}  // namespace
}  // namespace osprane::base
