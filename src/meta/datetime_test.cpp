#include "meta/datetime.h"

#include <gtest/gtest.h>

namespace osprane::meta {
namespace {

DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0,
            std::optional<std::int16_t> offset = std::nullopt) {
  DateTime dt;
  dt.year = static_cast<std::uint16_t>(y);
  dt.month = static_cast<std::uint8_t>(mo);
  dt.day = static_cast<std::uint8_t>(d);
  dt.hour = static_cast<std::uint8_t>(h);
  dt.minute = static_cast<std::uint8_t>(mi);
  dt.second = static_cast<std::uint8_t>(s);
  dt.subsec_ms = static_cast<std::uint16_t>(ms);
  dt.offset_minutes = offset;
  return dt;
}

TEST(DateTime, ParseExifTable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {"2023:07:14 09:05:33", at(2023, 7, 14, 9, 5, 33)},
      {"2023-07-14 09:05:33", at(2023, 7, 14, 9, 5, 33)},
      {"2023-07-14T09:05:33", at(2023, 7, 14, 9, 5, 33)},
      {"2023:07-14 09:05:33", at(2023, 7, 14, 9, 5, 33)},
      {"2023:07:14 09:05:33\0\0"s, at(2023, 7, 14, 9, 5, 33)},
      {"  2023:07:14 09:05:33 \0"s, at(2023, 7, 14, 9, 5, 33)},
      {"2023:07:14 09:05", at(2023, 7, 14, 9, 5, 0)},
      {"2023:07:14", at(2023, 7, 14)},
      {"2023:07:14 09:05:33:99", at(2023, 7, 14, 9, 5, 33)},
      {"2023:07:14 9: 5 :33", at(2023, 7, 14, 9, 5, 33)},
      {"2024:02:29 10:00:00", at(2024, 2, 29, 10)},
      {"2000:02:29 10:00:00", at(2000, 2, 29, 10)},
      {"2023:07:14 23:59:60", at(2023, 7, 14, 23, 59, 60)},
      {"0000:00:00 00:00:00", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"2023:02:29 10:00:00", std::nullopt},
      {"1900:02:29 10:00:00", std::nullopt},
      {"2023:07:14 24:00:00", std::nullopt},
      {"2023:07:14 09::33", std::nullopt},
      {"2023:07 09:05:33", std::nullopt},
      {"2023:07:14:01", std::nullopt},
      {"2023:13:01", std::nullopt},
      {"65536:01:01", std::nullopt},
      {"2023:07:14 09:05:3x", std::nullopt},
      {"", std::nullopt},
      {"+2023:07:14", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::parse_exif(c.text), c.expected) << c.text;
}

TEST(DateTime, ParseOffsetTable) {
  struct Case {
    const char* text;
    std::optional<std::int16_t> minutes;
  };
  const Case cases[] = {
      {"Z", 0},         {"+02:00", 120},   {"+0200", 120},   {"-05", -300},   {"+5", 300},
      {"+18:30", 1110}, {"-03:30", -210},  {" +01:00 ", 60}, {"+053", std::nullopt},
      {"+19", std::nullopt}, {"+02:60", std::nullopt},  {"02:00", std::nullopt}, {"", std::nullopt},
      {"z", std::nullopt},   {"+:30", std::nullopt},    {"+02:", std::nullopt},  {"+0a00", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::parse_offset(c.text), c.minutes) << c.text;
}

TEST(DateTime, WithSubsec) {
  const DateTime base = at(2024, 1, 1, 0, 0, 0, 42);
  struct Case {
    const char* text;
    int ms;
  };
  for (const Case& c : {Case{"5", 500}, Case{"05", 50}, Case{"25", 250}, Case{"123456", 123}, Case{"7", 700},
                        Case{"0071", 7}, Case{"", 42}, Case{"x5", 42}, Case{" 9 ", 900}, Case{"12ab", 120}}) {
    EXPECT_EQ(base.with_subsec(c.text).subsec_ms, c.ms) << c.text;
  }
}

TEST(DateTime, ParseIsoTable) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {"2024-05-01T10:15:30.25+02:00", at(2024, 5, 1, 10, 15, 30, 250, 120)},
      {"2024-05-01T10:15Z", at(2024, 5, 1, 10, 15, 0, 0, 0)},
      {"2024", at(2024, 1, 1)},
      {"2024-05", at(2024, 5, 1)},
      {"2024-05-01T", at(2024, 5, 1)},
      {"2024-05-01T10:15:30:45", at(2024, 5, 1, 10, 15, 30)},
      {"2024-05-01T10:15:30-05:00", at(2024, 5, 1, 10, 15, 30, 0, -300)},
      {"2024-05-01T10:15:30+18:00", at(2024, 5, 1, 10, 15, 30, 0, 1080)},
      {" 2024-05-01T10:15:30.123456 ", at(2024, 5, 1, 10, 15, 30, 123)},
      {"2024-05-01-02", std::nullopt},
      {"2024-05-01T10", std::nullopt},
      {"2024-05-01T10:15:30+19:00", std::nullopt},
      {"2024-05-01T10:15:30+18:30", std::nullopt},  // parses, but outside 18 hours
      {"2024-05-01 10:15:30", std::nullopt},
      {"2024-05-01T10:15z", std::nullopt},
      {"2024-05-01T10:15+xx", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"", std::nullopt},
      {"T10:15", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::parse_iso(c.text), c.expected) << c.text;
}

TEST(DateTime, ToIso) {
  EXPECT_EQ(at(2024, 5, 1, 10, 15, 30, 250, 120).to_iso(), "2024-05-01T10:15:30.250+02:00");
  EXPECT_EQ(at(2024, 5, 1, 10, 15, 30).to_iso().size(), 19u);
  EXPECT_EQ(at(2024, 5, 1, 10, 15, 30, 0, -210).to_iso(), "2024-05-01T10:15:30-03:30");
  EXPECT_EQ(at(2024, 5, 1, 0, 0, 0, 0, 0).to_iso(), "2024-05-01T00:00:00+00:00");
  EXPECT_EQ(at(999, 1, 2).to_iso(), "0999-01-02T00:00:00");
  EXPECT_EQ(at(12345, 1, 2).to_iso(), "12345-01-02T00:00:00");
  EXPECT_EQ(at(2024, 5, 1, 1, 2, 3, 7, -30).to_iso(), "2024-05-01T01:02:03.007-00:30");
  // What to_iso writes, parse_iso reads back.
  for (const DateTime& dt : {at(2024, 5, 1, 10, 15, 30, 250, 120), at(1, 1, 1), at(2000, 2, 29, 23, 59, 60, 999, -1080)}) {
    EXPECT_EQ(DateTime::parse_iso(dt.to_iso()), dt) << dt.to_iso();
  }
}

TEST(DateTime, UnixSeconds) {
  EXPECT_EQ(at(1970, 1, 1).unix_seconds(), 0);
  EXPECT_EQ(at(1970, 1, 1, 2, 0, 0, 0, 120).unix_seconds(), 0);
  EXPECT_EQ(at(2000, 3, 1).unix_seconds(), 951868800);
  EXPECT_EQ(at(2000, 2, 29, 12).unix_seconds(), 951825600);
  EXPECT_EQ(at(1969, 12, 31, 23, 59, 59).unix_seconds(), -1);
  EXPECT_EQ(at(1, 1, 1).unix_seconds(), -62135596800);
  EXPECT_EQ(at(2024, 5, 1, 10, 15, 30, 999).unix_seconds(), 1714558530);
}

TEST(DateTime, Num) {
  EXPECT_EQ(datetime::num("0007"), 7u);
  EXPECT_EQ(datetime::num("4294967295"), 4294967295u);
  EXPECT_FALSE(datetime::num("4294967296"));
  EXPECT_FALSE(datetime::num("99999999999999999999999"));
  EXPECT_FALSE(datetime::num(""));
  EXPECT_FALSE(datetime::num(" 1"));
  EXPECT_FALSE(datetime::num("+1"));
}

}  // namespace
}  // namespace osprane::meta
