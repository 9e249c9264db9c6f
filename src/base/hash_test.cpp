#include "base/hash.h"

#include <array>
#include <string>

#include "base/contract.h"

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

TEST(Hash, SipHash13With128BitOutput) {
  // Values of an independent SipHash-1-3-128 (src/preview/testing/siphash128.py,
  // itself checked on the published SipHash-2-4-128 vectors); key 00..0f,
  // message 00 01 02 ... of each length.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  struct Case {
    std::size_t length;
    std::uint64_t first, second;
  };
  const Case cases[] = {
      {0, 0xbea58827b2bc7ee7ull, 0x013030dd6adb62fdull}, {1, 0xa8edd36004376ffcull, 0x63f02f2bcc73055eull},
      {7, 0xc3e0aaf223b98410ull, 0x77ab4808c82e2fa6ull}, {8, 0xb4dae3d5e1fe12aaull, 0x99c7f935ab164f72ull},
      {9, 0x9439f32c04b8dd81ull, 0x427c1394000e72f4ull}, {63, 0x6f42fe4ee300584cull, 0xad6052a70a6b9f07ull},
  };
  for (const Case& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    SipHash13 whole(k0, k1, SipHash13::Output::Bits128);
    whole.write(message);
    EXPECT_EQ(whole.finish128(), (std::array{c.first, c.second})) << c.length;
    // Byte by byte, the bulk path and the tail path agree.
    SipHash13 bytes(k0, k1, SipHash13::Output::Bits128);
    for (char ch : message) bytes.put(ch);
    EXPECT_EQ(bytes.finish128(), whole.finish128()) << c.length;
  }
  // Each width answers only for itself.
  EXPECT_THROW(SipHash13(k0, k1).finish128(), ContractFailure);
  EXPECT_THROW(SipHash13(k0, k1, SipHash13::Output::Bits128).finish(), ContractFailure);
}

}  // namespace
}  // namespace osprane::base
