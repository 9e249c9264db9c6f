// Date handling on the texts the catalog stores: capture, import and edit
// times are civil (wall-clock) ISO texts without a zone, turned into seconds
// since 1970 as if UTC wherever a number is needed. Everything here is a pure
// function; nothing fails with an error, the readers give nothing instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/declare.h"

namespace osprane::catalog::dates {

// How a date-sorted view is cut into groups. Auto is resolved by whoever
// shows the photos; where nothing resolves it, it groups by day.
enum class GroupBy : std::uint8_t { Auto, None, Day, Month, Year };

// A command argument: ASCII case ignored, nothing trimmed; "off" means None.
std::optional<GroupBy> parse_group_by(std::string_view text);
// The JSON text: "auto", "none", "day", "month", "year".
std::string_view json_name(GroupBy group);
// Bytes of a date text that make the key of a group: 10, 7 or 4; 0 for None.
std::size_t key_length(GroupBy group);

// "March 2024", "Tuesday, 5 March 2024" or the year; the key itself when its
// month or date cannot be read, "Unknown Date" for a key of another length.
std::string group_label(std::string_view key);
// The English weekday of the first 10 bytes of a date text.
std::optional<std::string_view> weekday(std::string_view text);
// "March 15, 2024 at 3:07:09 PM", the date alone when no time can be read,
// the text itself when no date can be read.
std::string display_time(std::string_view text);
// A typed date-time as YYYY-MM-DDTHH:MM:SS; nothing unless the date part is
// typed as YYYY-MM-DD and names a real day.
std::optional<std::string> normalize_iso(std::string_view text);
// Seconds since 1970-01-01T00:00:00 as YYYY-MM-DDTHH:MM:SS (proleptic
// Gregorian; years outside 0000-9999 keep a sign or all their digits).
std::string civil(std::int64_t seconds);
// The date-time moved by `delta` seconds, any tail after the seconds
// (fraction, zone) kept; nothing for an unreadable text, on overflow or
// outside 0000-01-01T00:00:00 to 9999-12-31T23:59:59.
std::optional<std::string> shift_iso(std::string_view text, std::int64_t delta);

// A stretch of consecutive photos of a view sharing a date key.
struct DateRun {
  std::string key;
  std::string label;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const DateRun&, const DateRun&) = default;
};

// The runs of equal consecutive keys, in order; an empty key is a photo
// without a usable date and is labelled "Unknown Date".
std::vector<DateRun> runs_of(std::span<const std::string> keys);
// The key of a date text under a grouping: its first 10, 7 or 4 bytes, or
// empty when the text is shorter (Auto groups by day, None gives empty).
std::string date_key(std::string_view text, GroupBy group);

}  // namespace osprane::catalog::dates

OSPRANE_JSON_DECLARE(osprane::catalog::dates::GroupBy);
// Written as an object with "key", "label", "start", "count".
OSPRANE_JSON_DECLARE(osprane::catalog::dates::DateRun);
