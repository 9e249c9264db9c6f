#include "base/hash.h"

#include <string>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

TEST(Hash, FnvKnownValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  Fnv pieces;
  pieces.write("foo");
  pieces.put('b');
  pieces.write("ar");
  EXPECT_EQ(pieces.finish(), fnv1a64("foobar"));
  static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cull);
}

TEST(Hash, SipHash13MatchesReferenceVectors) {
  // Key 00..0f; messages 00, 00 01, ... as in the reference test vectors.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  std::string message;
  EXPECT_EQ(siphash13(k0, k1, message), 0xabac0158050fc4dcull);
  message.push_back('\0');
  EXPECT_EQ(siphash13(k0, k1, message), 0xc9f49bf37d57ca93ull);
  // Splitting the input never changes the hash.
  std::string long_message;
  for (int i = 0; i < 100; ++i) long_message.push_back(static_cast<char>(i));
  for (std::size_t split = 0; split <= long_message.size(); split += 7) {
    SipHash13 h(k0, k1);
    h.write(std::string_view(long_message).substr(0, split));
    h.write(std::string_view(long_message).substr(split));
    EXPECT_EQ(h.finish(), siphash13(k0, k1, long_message)) << split;
  }
}

}  // namespace
}  // namespace osprane::base
