#include "preview/lru.h"

#include <string>

#include <gtest/gtest.h>

namespace osprane::preview {
namespace {

using Map = Lru<int, std::string>;

TEST(Lru, EvictsOldestBeyondBudget) {
  Map m(100);
  m.insert(1, "a", 40);
  m.insert(2, "b", 40);
  m.insert(3, "c", 20);  // exactly at the budget: nothing leaves
  EXPECT_EQ(m.len(), 3u);
  EXPECT_EQ(m.used(), 100u);
  ASSERT_NE(m.get(1), nullptr);  // 1 becomes the newest
  m.insert(4, "d", 30);          // 130 > 100: 2 leaves, 90 fits
  EXPECT_EQ(m.get(2), nullptr);
  EXPECT_EQ(m.used(), 90u);
  m.insert(5, "e", 20);  // 110: the oldest now is 3
  EXPECT_EQ(m.get(3), nullptr);
  EXPECT_NE(m.get(1), nullptr);
  EXPECT_EQ(m.used(), 90u);
}

TEST(Lru, ZeroBudgetKeepsOnlyTheNewest) {
  Map m(0);
  m.insert(1, "a", 5);
  m.insert(2, "b", 5);
  m.insert(3, "c", 5);
  EXPECT_EQ(m.len(), 1u);
  EXPECT_NE(m.get(3), nullptr);
}

TEST(Lru, ReplacingAKeyCountsOnlyTheNewBytes) {
  Map m(100);
  m.insert(1, "a", 30);
  m.insert(2, "b", 30);
  m.insert(1, "A", 50);
  EXPECT_EQ(m.used(), 80u);
  EXPECT_EQ(*m.get(1), "A");
  // 1 is now newest: popping takes 2 first.
  m.get(1);
  EXPECT_EQ(m.pop_oldest(), 30u);
  EXPECT_EQ(m.len(), 1u);
}

TEST(Lru, OversizedEntryStaysAloneUntilTheNextInsert) {
  Map m(10);
  m.insert(1, "big", 50);
  EXPECT_EQ(m.len(), 1u);
  m.insert(2, "small", 5);
  EXPECT_EQ(m.get(1), nullptr);
  EXPECT_EQ(m.used(), 5u);
}

TEST(Lru, MissTakesNoTickAndChangesNoOrder) {
  Map m(100);
  m.insert(1, "a", 1);
  m.insert(2, "b", 1);
  const auto oldest = m.oldest_tick();
  const std::uint64_t before = TICK.load();
  EXPECT_EQ(m.get(9), nullptr);
  EXPECT_EQ(TICK.load(), before);
  EXPECT_EQ(m.oldest_tick(), oldest);
  m.get(1);
  EXPECT_GT(*m.oldest_tick(), *oldest);  // 2 is the oldest now
  EXPECT_EQ(m.pop_oldest(), 1u);
  EXPECT_NE(m.get(1), nullptr);
}

TEST(Lru, PopRemoveClearAndBudget) {
  Map m(100);
  EXPECT_EQ(m.pop_oldest(), std::nullopt);
  EXPECT_EQ(m.oldest_tick(), std::nullopt);
  m.insert(1, "a", 7);
  EXPECT_EQ(m.pop_oldest(), 7u);
  EXPECT_EQ(m.used(), 0u);
  m.insert(1, "a", 10);
  m.insert(2, "b", 10);
  m.insert(3, "c", 10);
  EXPECT_EQ(m.remove(2), "b");
  EXPECT_EQ(m.remove(2), std::nullopt);
  EXPECT_EQ(m.used(), 20u);
  m.set_budget(10);  // evicts down to the budget, the last entry stays
  EXPECT_EQ(m.len(), 1u);
  EXPECT_NE(m.get(3), nullptr);
  m.clear();
  EXPECT_EQ(m.len(), 0u);
  EXPECT_EQ(m.used(), 0u);
}

TEST(Lru, TicksCompareAcrossMaps) {
  Map a(100);
  Lru<std::string, int> b(100);
  a.insert(1, "a", 1);
  b.insert("x", 1, 1);
  a.get(1);
  EXPECT_GT(*a.oldest_tick(), *b.oldest_tick());
}

}  // namespace
}  // namespace osprane::preview
