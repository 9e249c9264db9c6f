#include "pipeline/timing.h"

#include <cstdio>
#include <cstdlib>

namespace osprane::pipeline {

bool profiling() {
  static const bool on = std::getenv("OSPRANE_PROFILE") != nullptr;
  return on;
}

void write_step_time(std::string_view label, double milliseconds) {
  std::fprintf(stderr, "    %.*s: %.1f ms\n", static_cast<int>(label.size()), label.data(), milliseconds);
}

void write_stage_time(std::string_view label, double milliseconds) {
  std::fprintf(stderr, "  %.*s: %.1f ms\n", static_cast<int>(label.size()), label.data(), milliseconds);
}

}  // namespace osprane::pipeline
