#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"

namespace osprane::base {
namespace {

std::vector<std::pair<std::size_t, std::size_t>> rows_seen(std::size_t length, std::size_t width) {
  std::vector<int> elements(length);
  std::mutex m;
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  par_rows(std::span<int>(elements), width, [&](std::size_t y, std::span<int> row) {
    std::lock_guard lock(m);
    seen.emplace_back(y, row.size());
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(Parallel, RowsCoverTheListOnce) {
  using Rows = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(rows_seen(10, 0), Rows{});
  EXPECT_EQ(rows_seen(0, 4), Rows{});
  EXPECT_EQ(rows_seen(10, 4), (Rows{{0, 4}, {1, 4}, {2, 2}}));
  EXPECT_EQ(rows_seen(12, 4), (Rows{{0, 4}, {1, 4}, {2, 4}}));
}

TEST(Parallel, KernelWritesLandInTheirRows) {
  for (std::size_t threads : {1u, 8u}) {
    PoolThreadLimit limit(threads);
    std::vector<std::uint64_t> data(1000 * 37);
    par_rows(std::span<std::uint64_t>(data), 37, [](std::size_t y, std::span<std::uint64_t> row) {
      for (std::size_t x = 0; x < row.size(); ++x) row[x] = y * 1000 + x;
    });
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], (i / 37) * 1000 + i % 37);
  }
}

TEST(Parallel, NestedCallsFromPoolThreadsComplete) {
  std::vector<std::atomic<int>> counts(64);
  parallel_ranges(8, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      parallel_ranges(8, [&](std::size_t b2, std::size_t e2) {
        for (std::size_t j = b2; j < e2; ++j) counts[i * 8 + j]++;
      });
    }
  });
  for (auto& c : counts) EXPECT_EQ(c.load(), 1);
}

TEST(Parallel, JoinRunsBoth) {
  int a = 0, b = 0;
  join([&] { a = 1; }, [&] { b = 2; });
  EXPECT_EQ(a + b, 3);
}

TEST(Parallel, ContractFailureInAKernelReachesTheCaller) {
  std::vector<int> data(100);
  EXPECT_THROW(par_rows(std::span<int>(data), 10,
                        [](std::size_t y, std::span<int>) {
                          if (y == 7) contract_fail("index out of range");
                        }),
               ContractFailure);
}

TEST(Parallel, ThreadLimitIsVisible) {
  PoolThreadLimit limit(1);
  EXPECT_EQ(pool_threads(), 1u);
}

}  // namespace
}  // namespace osprane::base
