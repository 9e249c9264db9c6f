// Timing two sides of a peer comparison the one honest way: both warmed up
// once, then alternated run by run, medians compared as ours/peer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace osprane::bench {

inline double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Warms both sides, alternates them `runs` times and prints one row whose
// name column is `width` characters wide.
inline void compare(const std::string& name, int runs, const std::function<void()>& ours,
                    const std::function<void()>& peer, int width = 44) {
  ours();
  peer();
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      a.push_back(seconds(ours));
      b.push_back(seconds(peer));
    } else {
      b.push_back(seconds(peer));
      a.push_back(seconds(ours));
    }
  }
  const double ma = median(a), mb = median(b);
  std::printf("%-*s runs %d  ours %8.2f ms  peer %8.2f ms  ours/peer %.3f\n", width, name.c_str(), runs, ma * 1e3,
              mb * 1e3, ma / mb);
}

}  // namespace osprane::bench
