#include "catalog/log_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace osprane::catalog {
namespace {

std::string line_for(std::string_view seq_text, std::string_view op_text) {
  return "{\"seq\":" + std::string(seq_text) + ",\"crc\":" + std::to_string(crc32_of(op_text)) + ",\"op\":" +
         std::string(op_text) + "}";
}

TEST(LogLine, Crc32IsTheStandardOne) {
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(crc32_of("{\"op\":\"setRating\",\"id\":42,\"rating\":4}"), 2430332266u);
}

TEST(LogLine, FrameChecks) {
  const std::string op = "{\"op\":\"setRating\",\"id\":42,\"rating\":4}";
  const std::string example = "{\"seq\":17,\"crc\":2430332266,\"op\":" + op + "}";
  auto frame = decode_frame(example);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->seq, 17u);
  EXPECT_EQ(frame->op_text, op);

  // Any changed byte of the op text breaks the checksum.
  for (std::size_t i = 0; i < op.size(); ++i) {
    std::string bad = example;
    bad[30 + i] ^= 0x01;
    EXPECT_FALSE(decode_frame(bad)) << i;
  }
  struct Case {
    std::string line;
    std::optional<std::uint64_t> seq;
  };
  const Case cases[] = {
      {line_for("+5", op), 5},
      {line_for("0005", op), 5},
      {line_for("-5", op), std::nullopt},
      {line_for("", op), std::nullopt},
      {line_for("+", op), std::nullopt},
      {line_for("++5", op), std::nullopt},
      {line_for(" 5", op), std::nullopt},
      {line_for("18446744073709551615", op), std::numeric_limits<std::uint64_t>::max()},
      {line_for("18446744073709551616", op), std::nullopt},
      {"{\"seq\":1,\"crc\":4294967296,\"op\":{}}", std::nullopt},
      {line_for("1", op) + " ", std::nullopt},
      {" " + line_for("1", op), std::nullopt},
      {"{\"seq\":1,\"crc\":0,\"op\":}", 1},  // empty op text: the frame is sound, the record is not
      {"{\"seq\":1,\"op\":{}}", std::nullopt},
      {"{\"seq\":1,\"crc\":0}", std::nullopt},
      {"{\"seq\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = decode_frame(c.line);
    EXPECT_EQ(f ? std::optional<std::uint64_t>(f->seq) : std::nullopt, c.seq) << c.line;
  }
  // The frame's own separators come first, whatever strings inside the op hold.
  const std::string tricky = "{\"op\":\"setCaption\",\"text\":\",\\\"crc\\\":,\\\"op\\\":\"}";
  const std::string tricky_line = line_for("9", tricky);
  auto t = decode_frame(tricky_line);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->op_text, tricky);
  const std::string raw_inner = "{\"op\":\"x\",\"note\":\",\"op\":\"}";
  const std::string raw_line = line_for("3", raw_inner);
  auto r = decode_frame(raw_line);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op_text, raw_inner);
}

}  // namespace
}  // namespace osprane::catalog
