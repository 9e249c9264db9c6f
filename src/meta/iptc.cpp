#include "meta/iptc.h"

#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "io/bytes.h"

namespace osprane::meta::iptc {
namespace {

constexpr std::uint8_t kTagMarker = 0x1C;
constexpr std::size_t kHeaderSize = 5;

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Sets a text field: the last dataset wins and an empty one clears it.
void set_text(std::optional<std::string>& field, std::string text) {
  if (text.empty()) {
    field.reset();
  } else {
    field = std::move(text);
  }
}

std::optional<DateTime> capture_time(const std::optional<std::string>& date, const std::optional<std::string>& time) {
  if (!date || date->size() != 8 || !all_digits(*date)) return std::nullopt;
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "T" + string.
  const std::string_view d = *date;
  std::string iso;
  iso.append(d.substr(0, 4)).append("-").append(d.substr(4, 2)).append("-").append(d.substr(6, 2));
  if (time && all_ascii(*time) && time->size() >= 6 && all_digits(std::string_view(*time).substr(0, 6))) {
    const std::string_view t = *time;
    iso.append("T").append(t.substr(0, 2)).append(":").append(t.substr(2, 2)).append(":").append(t.substr(4, 2));
    if (t.size() >= 11) iso.append(t.substr(6, 3)).append(":").append(t.substr(9, 2));
  }
  return DateTime::parse_iso(iso);
}

}  // namespace

std::string decode(std::span<const std::uint8_t> data, bool utf8_declared) {
  const std::string_view raw = io::as_chars(data);
  if (base::is_valid_utf8(raw)) {
    std::string_view text = raw;
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return std::string(base::trim_white_space(text));
  }
  std::string text;
  if (utf8_declared) {
    text = base::utf8_lossy(raw);
  } else {
    text.reserve(raw.size() * 2);
    for (unsigned char c : raw) {
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
  return std::string(base::trim_white_space(text));
}

IptcFields parse_iptc(std::span<const std::uint8_t> bytes) {
  IptcFields out;
  if (bytes.size() <= 4) return out;
  bool utf8 = false;
  std::optional<std::string> date, time;
  std::unordered_set<std::string> seen_keywords;
  std::size_t pos = 0;
  for (;;) {
    if (bytes[pos] != kTagMarker) break;
    const std::uint8_t record = bytes[pos + 1];
    const std::uint8_t dataset = bytes[pos + 2];
    const std::uint16_t field = io::load_be<std::uint16_t>(bytes, pos + 3);
    std::size_t start = pos + kHeaderSize;
    std::uint64_t length = field;
    if (field & 0x8000) {
      const std::size_t n = field & 0x7FFF;
      if (n < 1 || n > 4 || bytes.size() - start < n) break;
      length = io::load_uint(bytes, start, static_cast<unsigned>(n), io::ByteOrder::Big);
      start += n;
    }
    if (length > bytes.size() - start) break;
    const auto data = bytes.subspan(start, static_cast<std::size_t>(length));

    if (record == 1 && dataset == 90) {
      utf8 = data.size() == 3 && data[0] == 0x1B && data[1] == 0x25 && data[2] == 0x47;
    } else if (record == 2) {
      switch (dataset) {
        case 5:
          set_text(out.title, decode(data, utf8));
          break;
        case 25: {
          std::string keyword = decode(data, utf8);
          if (!keyword.empty() && seen_keywords.insert(keyword).second) out.keywords.push_back(std::move(keyword));
          break;
        }
        case 55:
          date = decode(data, utf8);
          break;
        case 60:
          time = decode(data, utf8);
          break;
        case 80:
          set_text(out.creator, decode(data, utf8));
          break;
        case 116:
          set_text(out.copyright, decode(data, utf8));
          break;
        case 120:
          set_text(out.description, decode(data, utf8));
          break;
        default:
          break;
      }
    }

    pos = start + static_cast<std::size_t>(length);
    if (bytes.size() - pos < kHeaderSize) break;
  }
  out.captured = capture_time(date, time);
  return out;
}

}  // namespace osprane::meta::iptc
