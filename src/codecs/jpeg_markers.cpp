#include "codecs/jpeg_markers.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::jpeg {

namespace {

constexpr std::string_view EXIF_ID{"Exif\0\0", 6};
constexpr std::string_view XMP_ID{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view ICC_ID{"ICC_PROFILE\0", 12};
constexpr std::string_view MPF_ID{"MPF\0", 4};
constexpr std::string_view GAIN_MAP_ID{"urn:iso:std:iso:ts:21496:-1\0", 28};

bool is_frame_header(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

std::optional<Markers> parse_markers(io::Bytes bytes) {
  io::ByteCursor cur(bytes, io::ByteOrder::Big);
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  Markers out;
  if (bytes.size() < 6) return out;
  std::vector<std::pair<std::uint8_t, io::Bytes>> icc_chunks;
  std::uint64_t p = 2;
  const std::uint64_t n = bytes.size();
  while (p + 4 <= n) {
    if (bytes[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t m = bytes[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (m == 0xD9) break;
    if (m == 0xDA) {
      out.scan_components = cur.at<std::uint8_t>(p + 4).value_or(0);
      break;
    }
    const std::uint16_t len = *cur.at<std::uint16_t>(p + 2);
    if (len < 2) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(p + 2 + len, n);
    const io::Bytes payload = bytes.subspan(p + 4, end - (p + 4));
    if (is_frame_header(m) && payload.size() >= 6 && out.components == 0) {
      out.precision = payload[0];
      out.height = io::load_be<std::uint16_t>(payload, 1);
      out.width = io::load_be<std::uint16_t>(payload, 3);
      out.components = payload[5];
      out.frame_marker = m;
    } else if (m == 0xE1 && payload.size() >= 6) {
      if (io::starts_with(payload, EXIF_ID)) {
        if (!out.exif) {
          out.exif = Bytes(payload.begin() + 6, payload.end());
          out.exif_offset = p + 10;
        }
      } else if (payload.size() >= XMP_ID.size() && io::starts_with(payload, XMP_ID) && !out.xmp) {
        std::string text = base::utf8_lossy(io::as_chars(payload.subspan(XMP_ID.size())));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        out.xmp = std::move(text);
      }
    } else if (m == 0xE2) {
      if (payload.size() >= 14 && io::starts_with(payload, ICC_ID)) {
        icc_chunks.emplace_back(payload[12], payload.subspan(14));
      } else if (payload.size() >= 4) {
        if (io::starts_with(payload, MPF_ID)) {
          if (!out.mpf) {
            out.mpf = Bytes(payload.begin() + 4, payload.end());
            out.mpf_offset = p + 8;
          }
        } else if (payload.size() >= GAIN_MAP_ID.size() && io::starts_with(payload, GAIN_MAP_ID) &&
                   !out.iso_gain_map) {
          out.iso_gain_map = Bytes(payload.begin() + GAIN_MAP_ID.size(), payload.end());
        }
      }
    } else if (m == 0xEE && payload.size() >= 5 && io::starts_with(payload, "Adobe")) {
      if (payload.size() >= 12) out.adobe_transform = payload[11];
    }
    p += 2 + std::uint64_t{len};
  }
  if (!icc_chunks.empty()) {
    std::stable_sort(icc_chunks.begin(), icc_chunks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes icc;
    for (const auto& [seq, data] : icc_chunks) icc.insert(icc.end(), data.begin(), data.end());
    out.icc = std::move(icc);
  }
  return out;
}

}  // namespace osprane::codecs::jpeg
