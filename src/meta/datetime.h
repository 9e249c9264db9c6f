// Calendar date-times as photo metadata carries them: a wall-clock reading
// with milliseconds and an optional fixed UTC offset, no time-zone rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace osprane::meta {

struct DateTime {
  std::uint16_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 60 admits a leap second
  std::uint16_t subsec_ms = 0;
  std::optional<std::int16_t> offset_minutes;  // east positive; absent: zone unknown

  // The EXIF form "YYYY:MM:DD HH:MM:SS", tolerant of hyphens, a missing or
  // short time and trailing NULs.
  static std::optional<DateTime> parse_exif(std::string_view text);
  // ISO 8601 as XMP, IPTC and GPX write it, with reduced dates, fractions
  // and offsets.
  static std::optional<DateTime> parse_iso(std::string_view text);
  // A zone designator ("Z", "+02:00", "+0200", "-05") in minutes.
  static std::optional<std::int16_t> parse_offset(std::string_view text);

  // A copy with the milliseconds of a fraction text ("5" is 500 ms); the
  // value unchanged when the text starts with no digit.
  DateTime with_subsec(std::string_view fraction) const;
  // The value when every field is in range.
  std::optional<DateTime> valid() const;
  // "YYYY-MM-DDTHH:MM:SS[.mmm][+HH:MM]"; never "Z".
  std::string to_iso() const;
  // Whole seconds since 1970-01-01T00:00:00 UTC; no offset counts as UTC.
  std::int64_t unix_seconds() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

namespace datetime {
// A digit field: non-empty, ASCII digits only, at most 4294967295.
std::optional<std::uint32_t> num(std::string_view text);
}  // namespace datetime

}  // namespace osprane::meta
