#include "codecs/jpeg_markers.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::jpeg {
namespace {

constexpr std::string_view EXIF_ID("Exif\0\0", 6);
constexpr std::string_view XMP_ID("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view ICC_ID("ICC_PROFILE\0", 12);
constexpr std::string_view MPF_ID("MPF\0", 4);
constexpr std::string_view ISO_GAIN_MAP_ID("urn:iso:std:iso:ts:21496:-1\0", 28);

struct IccChunk {
  std::uint8_t sequence;
  io::Bytes data;
};

std::vector<std::uint8_t> owned(io::Bytes bytes) { return {bytes.begin(), bytes.end()}; }

bool is_frame_header(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<Markers> parse_markers(io::Bytes bytes) {
  const io::ByteCursor in(bytes, io::ByteOrder::Big);
  if (!in.matches(0, "\xFF\xD8")) return std::nullopt;
  Markers out;
  if (bytes.size() < 6) return out;

  std::vector<IccChunk> chunks;
  std::uint64_t p = 2;
  while (p + 4 <= bytes.size()) {
    if (*in.at<std::uint8_t>(p) != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t marker = *in.at<std::uint8_t>(p + 1);
    if (marker == 0xFF) {
      ++p;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0xDA) {
      out.scan_components = in.at<std::uint8_t>(p + 4).value_or(0);
      break;
    }
    const std::uint16_t length = *in.at<std::uint16_t>(p + 2);
    if (length < 2) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(p + 2 + length, bytes.size());
    const io::ByteCursor seg = *in.sub(p + 4, end - (p + 4));
    const io::Bytes payload = seg.data();

    if (is_frame_header(marker) && payload.size() >= 6 && out.components == 0) {
      out.precision = *seg.at<std::uint8_t>(0);
      out.height = *seg.at<std::uint16_t>(1);
      out.width = *seg.at<std::uint16_t>(3);
      out.components = *seg.at<std::uint8_t>(5);
      out.frame_marker = marker;
    } else if (marker == 0xE1 && payload.size() >= 6) {
      if (io::starts_with(payload, EXIF_ID)) {
        if (!out.exif) {
          out.exif = owned(payload.subspan(EXIF_ID.size()));
          out.exif_offset = p + 10;
        }
      } else if (payload.size() >= XMP_ID.size() && io::starts_with(payload, XMP_ID) && !out.xmp) {
        std::string text = base::utf8_lossy(io::as_chars(payload.subspan(XMP_ID.size())));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        out.xmp = std::move(text);
      }
    } else if (marker == 0xE2) {
      if (payload.size() >= 14 && io::starts_with(payload, ICC_ID)) {
        chunks.push_back({*seg.at<std::uint8_t>(12), payload.subspan(14)});
      } else if (payload.size() >= 4) {
        if (io::starts_with(payload, MPF_ID)) {
          if (!out.mpf) {
            out.mpf = owned(payload.subspan(MPF_ID.size()));
            out.mpf_offset = p + 8;
          }
        } else if (payload.size() >= ISO_GAIN_MAP_ID.size() && io::starts_with(payload, ISO_GAIN_MAP_ID) &&
                   !out.iso_gain_map) {
          out.iso_gain_map = owned(payload.subspan(ISO_GAIN_MAP_ID.size()));
        }
      }
    } else if (marker == 0xEE && payload.size() >= 5 && io::starts_with(payload, "Adobe")) {
      if (payload.size() >= 12) out.adobe_transform = *seg.at<std::uint8_t>(11);
    }
    p += 2 + static_cast<std::uint64_t>(length);
  }

  if (!chunks.empty()) {
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const IccChunk& a, const IccChunk& b) { return a.sequence < b.sequence; });
    std::vector<std::uint8_t> icc;
    for (const IccChunk& c : chunks) icc.insert(icc.end(), c.data.begin(), c.data.end());
    out.icc = std::move(icc);
  }
  return out;
}

}  // namespace osprane::codecs::jpeg
