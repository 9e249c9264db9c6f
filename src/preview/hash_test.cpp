#include "preview/hash.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace osprane::preview {
namespace {

TEST(Hash128, TextFormAndParse) {
  EXPECT_EQ((Hash128{1, 0}).to_string(), "00000000000000000000000000000001");
  EXPECT_EQ((Hash128{0x0123456789abcdefull, 0xfedcba9876543210ull}).to_string(),
            "fedcba98765432100123456789abcdef");
  const Hash128 h = hash_bytes(std::string_view("photo"));
  EXPECT_EQ(Hash128::parse(h.to_string()), h);
  EXPECT_EQ(Hash128::parse("FEDCBA98765432100123456789ABCDEF"),
            (Hash128{0x0123456789abcdefull, 0xfedcba9876543210ull}));
  EXPECT_EQ(Hash128::parse("FEDCBA98765432100123456789ABCDEF")->to_string(), "fedcba98765432100123456789abcdef");
  for (std::string_view bad : {"0000000000000000000000000000001", "000000000000000000000000000000001",
                               "0000000000000000000000000000000g", "", "0x000000000000000000000000000001",
                               " 0000000000000000000000000000001"}) {
    EXPECT_FALSE(Hash128::parse(bad).has_value()) << bad;
  }
}

TEST(Hash128, FeedingRules) {
  // Any chunking of update gives the same hash.
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7));
  const Hash128 whole = hash_bytes(data);
  for (std::size_t a : {0, 1, 7, 8, 9, 64, 150}) {
    for (std::size_t b : {0, 3, 8, 100}) {
      if (a + b > data.size()) continue;
      Hasher128 h;
      h.update(std::string_view(data).substr(0, a)).update(std::string_view(data).substr(a, b));
      h.update(std::string_view(data).substr(a + b));
      EXPECT_EQ(h.finish(), whole) << a << " " << b;
    }
  }
  // str prefixes the length: the same characters split differently differ,
  // and str("") is not the hash of nothing.
  EXPECT_NE(Hasher128().str("ab").str("c").finish(), Hasher128().str("a").str("bc").finish());
  EXPECT_NE(Hasher128().str("").finish(), hash_bytes(std::string_view()));
  EXPECT_EQ(Hasher128().str("").finish(), Hasher128().u64(0).finish());
  EXPECT_EQ(Hasher128().u64(0x0807060504030201ull).finish(), hash_bytes(std::string_view("\1\2\3\4\5\6\7\x8")));
  // finish does not change the hasher.
  Hasher128 h;
  h.str("x");
  EXPECT_EQ(h.finish(), h.finish());
}

TEST(Hash128, FixedKeyGivesStableValues) {
  // The fixed key names thumbnail files on disk: these values must never
  // change between builds. Computed with src/preview/testing/siphash128.py.
  EXPECT_EQ(hash_bytes(std::string_view()).to_string(), "797b38275025c620b3106244f978f8b5");
  EXPECT_EQ(hash_bytes(std::string_view("Pellora")).to_string(), "033d86791d914f60d5ca874a1d766dbf");
  std::unordered_set<Hash128> set{hash_bytes(std::string_view("a")), hash_bytes(std::string_view("b"))};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace osprane::preview
