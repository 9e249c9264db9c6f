// Shared by the benchmarks that time peer tools as processes beside our
// code: running a command with its wall and processor time, and the best
// time of each measurement for the ratios printed at the end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <sys/resource.h>

namespace osprane::bench {

inline double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
inline double own_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
inline double child_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

// Wall seconds of a shell command (-1 when it fails), its output and the
// processor seconds it used.
inline double run(const std::string& command, std::string* output = nullptr, double* cpu = nullptr) {
  const double cpu_before = child_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (output) *output = text;
  if (cpu) *cpu = child_cpu_seconds() - cpu_before;
  return status == 0 ? seconds : -1.0;
}

inline bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1") >= 0; }

// Best seconds per measurement, for the ratios at the end.
inline std::map<std::string, double>& best() {
  static std::map<std::string, double> b;
  return b;
}
inline void record(const std::string& name, double seconds) {
  auto [it, fresh] = best().emplace(name, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

// Best time of `mine` over best time of `theirs`, when both were recorded.
inline std::optional<double> ratio(const std::string& mine, const std::string& theirs) {
  const auto a = best().find(mine), b = best().find(theirs);
  if (a == best().end() || b == best().end()) return std::nullopt;
  return a->second / b->second;
}

}  // namespace osprane::bench
