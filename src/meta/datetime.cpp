#include "meta/datetime.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/text.h"

namespace osprane::meta {
namespace {

constexpr std::uint32_t kMaxYear = 65535;
constexpr std::uint32_t kMaxField = 255;
constexpr int kMaxOffsetMinutes = 18 * 60;

std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of(separators, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string_view strip_trailing_nuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::optional<std::uint8_t> small_field(std::string_view text) {
  const auto v = datetime::num(text);
  if (!v || *v > kMaxField) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Year, month and day from exactly three fields; nothing otherwise.
bool read_date(const std::vector<std::string_view>& fields, DateTime& out) {
  if (fields.empty() || fields.size() > 3) return false;
  const auto year = datetime::num(fields[0]);
  if (!year || *year > kMaxYear) return false;
  out.year = static_cast<std::uint16_t>(*year);
  out.month = 1;
  out.day = 1;
  if (fields.size() >= 2) {
    const auto m = small_field(fields[1]);
    if (!m) return false;
    out.month = *m;
  }
  if (fields.size() == 3) {
    const auto d = small_field(fields[2]);
    if (!d) return false;
    out.day = *d;
  }
  return true;
}

bool leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_length(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

namespace datetime {
std::optional<std::uint32_t> num(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace datetime

std::optional<DateTime> DateTime::parse_exif(std::string_view text) {
  text = strip_trailing_nuls(base::trim_white_space(text));
  const std::size_t cut = text.find_first_of(" T");
  const std::string_view date = text.substr(0, cut);
  const std::string_view time = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

  DateTime dt;
  const auto date_fields = split_any(date, ":-");
  if (date_fields.size() != 3 || !read_date(date_fields, dt)) return std::nullopt;
  if (!time.empty()) {
    const auto fields = split_any(time, ":");
    std::uint8_t* targets[] = {&dt.hour, &dt.minute, &dt.second};
    for (std::size_t i = 0; i < 3 && i < fields.size(); ++i) {
      const auto v = small_field(base::trim_white_space(fields[i]));
      if (!v) return std::nullopt;
      *targets[i] = *v;
    }
  }
  return dt.valid();
}

std::optional<std::int16_t> DateTime::parse_offset(std::string_view text) {
  text = strip_trailing_nuls(base::trim_white_space(text));
  if (text == "Z") return 0;
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const int sign = text[0] == '+' ? 1 : -1;
  const std::string_view rest = text.substr(1);
  std::optional<std::uint32_t> hours, minutes;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    hours = datetime::num(rest.substr(0, colon));
    minutes = datetime::num(rest.substr(colon + 1));
  } else if (rest.size() == 4) {
    hours = datetime::num(rest.substr(0, 2));
    minutes = datetime::num(rest.substr(2));
  } else {
    hours = datetime::num(rest);
    minutes = 0;
  }
  if (!hours || !minutes || *hours > 18 || *minutes > 59) return std::nullopt;
  return static_cast<std::int16_t>(sign * static_cast<int>(*hours * 60 + *minutes));
}

DateTime DateTime::with_subsec(std::string_view fraction) const {
  fraction = base::trim_white_space(fraction);
  std::size_t digits = 0;
  unsigned value = 0;
  while (digits < fraction.size() && digits < 3 && fraction[digits] >= '0' && fraction[digits] <= '9') {
    value = value * 10 + static_cast<unsigned>(fraction[digits] - '0');
    ++digits;
  }
  if (digits == 0) return *this;
  for (std::size_t i = digits; i < 3; ++i) value *= 10;
  DateTime out = *this;
  out.subsec_ms = static_cast<std::uint16_t>(value);
  return out;
}

std::optional<DateTime> DateTime::valid() const {
  if (year == 0 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > month_length(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (offset_minutes && std::abs(static_cast<int>(*offset_minutes)) > kMaxOffsetMinutes) return std::nullopt;
  return *this;
}

std::optional<DateTime> DateTime::parse_iso(std::string_view text) {
  text = base::trim_white_space(text);
  const std::size_t t = text.find('T');
  const std::string_view date = text.substr(0, t);
  const std::string_view time = t == std::string_view::npos ? std::string_view() : text.substr(t + 1);

  DateTime dt;
  if (!read_date(split_any(date, "-"), dt)) return std::nullopt;
  if (!time.empty()) {
    const std::size_t zone_at = time.find_first_of("Z+-");
    const std::string_view clock = time.substr(0, zone_at);
    const auto fields = split_any(clock, ":");
    if (fields.size() < 2) return std::nullopt;
    const auto h = small_field(fields[0]);
    const auto m = small_field(fields[1]);
    if (!h || !m) return std::nullopt;
    dt.hour = *h;
    dt.minute = *m;
    if (fields.size() >= 3) {
      const std::size_t dot = fields[2].find('.');
      const auto s = small_field(fields[2].substr(0, dot));
      if (!s) return std::nullopt;
      dt.second = *s;
      if (dot != std::string_view::npos) dt = dt.with_subsec(fields[2].substr(dot + 1));
    }
    if (zone_at != std::string_view::npos) {
      const auto offset = parse_offset(time.substr(zone_at));
      if (!offset) return std::nullopt;
      dt.offset_minutes = *offset;
    }
  }
  return dt.valid();
}

std::string DateTime::to_iso() const {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{year}, unsigned{month},
                        unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
  std::string out(buf, static_cast<std::size_t>(n));
  if (subsec_ms != 0) {
    n = std::snprintf(buf, sizeof buf, ".%03u", unsigned{subsec_ms});
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (offset_minutes) {
    const int o = *offset_minutes;
    const int magnitude = std::abs(o);
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", o < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::int64_t DateTime::unix_seconds() const {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month >= 3 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  if (offset_minutes) seconds -= static_cast<std::int64_t>(*offset_minutes) * 60;
  return seconds;
}

}  // namespace osprane::meta
