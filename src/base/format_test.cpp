#include "base/format.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

TEST(Format, FieldsAndOptions) {
  EXPECT_EQ(format("PEF compression {}", 34892), "PEF compression 34892");
  EXPECT_EQ(format("{} x {} samples need more than the {} bytes", 10u, std::size_t{20}, -3),
            "10 x 20 samples need more than the -3 bytes");
  EXPECT_EQ(format("({:.2} stored bits per sample)", 12.0), "(12.00 stored bits per sample)");
  EXPECT_EQ(format("{:.2}", 10.666), "10.67");
  EXPECT_EQ(format("{:.2f}", -0.5f), "-0.50");
  EXPECT_EQ(format("{}", 1.5), "1.5");
  EXPECT_EQ(format("{}", 2.0), "2");
  EXPECT_EQ(format("tag {:#06x}", 0x2a), "tag 0x002a");
  EXPECT_EQ(format("{:#x} {:X} {:04X}", 255u, 0xbeefu, 0xau), "0xff BEEF 000A");
  EXPECT_EQ(format("{:#010x}", std::uint32_t{0xdeadbeef}), "0xdeadbeef");
  EXPECT_EQ(format("{:5}|{:05}", 42, -42), "   42|-0042");
  EXPECT_EQ(format("{} {}", std::string("text"), "lit"), "text lit");
  EXPECT_EQ(format("{{}} {}", true), "{} true");
  EXPECT_EQ(format("{}", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(format("{}", static_cast<std::uint8_t>(200)), "200");
  EXPECT_EQ(format("no fields"), "no fields");
}

}  // namespace
}  // namespace osprane::base
