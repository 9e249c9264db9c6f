#include "base/log.h"

#include <thread>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

TEST(Log, CaptureCollectsLinesFromEveryThreadAndRestoresThePreviousSink) {
  std::vector<std::string> outer;
  const LogSink before = set_log_sink([&](LogLevel, std::string_view, std::string_view text) { outer.emplace_back(text); });
  {
    LogCapture capture;
    log(LogLevel::Info, "a", "one");
    std::thread([] { log(LogLevel::Error, "b", "two"); }).join();
    EXPECT_EQ(capture.records(), (std::vector<LogRecord>{{LogLevel::Info, "a", "one"}, {LogLevel::Error, "b", "two"}}));
    EXPECT_EQ(capture.texts("b"), std::vector<std::string>{"two"});
  }
  log(LogLevel::Warn, "a", "three");
  EXPECT_EQ(outer, std::vector<std::string>{"three"});
  set_log_sink(before);
}

}  // namespace
}  // namespace osprane::base
