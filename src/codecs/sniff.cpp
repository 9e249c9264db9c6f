#include "codecs/sniff.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "codecs/exif.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::sniff {
namespace {

// Bounds on the work spent on hostile input.
constexpr std::uint64_t MAX_BRAND_BYTES = 4096;
constexpr std::size_t MAX_RAW_DIRECTORIES = 16;
constexpr std::size_t MAX_SUB_IFDS = 8;

constexpr std::uint16_t TAG_MAKE = 271;
constexpr std::uint16_t TAG_COMPRESSION = 259;
constexpr std::uint16_t TAG_PHOTOMETRIC = 262;
constexpr std::uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr std::uint16_t TAG_SUB_IFDS = 330;
constexpr std::uint16_t TAG_CFA_PATTERN = 33422;
constexpr std::uint16_t TAG_DNG_VERSION = 50706;

constexpr std::array<std::uint32_t, 7> RAW_COMPRESSIONS = {32767, 32769, 32770, 34316, 34713, 65000, 65535};

bool at(io::Bytes bytes, std::size_t offset, std::string_view text) {
  return io::ByteCursor(bytes).matches(offset, text);
}

bool any_brand(const std::vector<std::string_view>& brands, std::initializer_list<std::string_view> wanted) {
  return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) {
    return std::find(wanted.begin(), wanted.end(), b) != wanted.end();
  });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_sony(const exif::Tiff& tiff, const std::vector<exif::Entry>& ifd0) {
  for (const exif::Entry& e : ifd0) {
    if (e.tag != TAG_MAKE) continue;
    const auto value = tiff.bytes(e);
    if (!value || value->size() < 4) continue;
    const std::string_view make = io::as_chars(value->first(4));
    bool equal = true;
    for (std::size_t i = 0; i < 4; ++i) equal = equal && ascii_lower(make[i]) == "sony"[i];
    if (equal) return true;
  }
  return false;
}

std::optional<std::uint32_t> first_value(const exif::Tiff& tiff, const std::vector<exif::Entry>& entries,
                                         std::uint16_t tag) {
  for (const exif::Entry& e : entries) {
    if (e.tag == tag) return tiff.uint(e.value_at, e.kind);
  }
  return std::nullopt;
}

bool sony_bayer_directory(const exif::Tiff& tiff, const std::vector<exif::Entry>& entries) {
  const bool has_cfa = std::any_of(entries.begin(), entries.end(),
                                   [](const exif::Entry& e) { return e.tag == TAG_CFA_PATTERN; });
  return has_cfa && first_value(tiff, entries, TAG_COMPRESSION) == 7u &&
         first_value(tiff, entries, TAG_PHOTOMETRIC) == 6u && first_value(tiff, entries, TAG_SAMPLES_PER_PIXEL) == 3u;
}

}  // namespace

std::optional<Format> sniff(io::Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < 4) return std::nullopt;
  if (at(bytes, 0, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (at(bytes, 0, "\x89PNG\r\n\x1A\n")) return Format::Png;
  if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a")) return Format::Gif;
  if (n >= 12 && at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return Format::WebP;
  if (at(bytes, 0, "\xFF\x0A")) return Format::Jxl;
  if (at(bytes, 0, std::string_view("\x00\x00\x00\x0CJXL \r\n\x87\n", 12))) return Format::Jxl;
  if (at(bytes, 0, "8BPS")) {
    const auto version = io::ByteCursor(bytes).at<std::uint16_t>(4, io::ByteOrder::Big);
    if (version && (*version == 1 || *version == 2)) return Format::Psd;
  }
  if (at(bytes, 0, "FUJIFILMCCD-RAW")) return Format::RawOther;
  if (at(bytes, 0, std::string_view("\x00MRM", 4))) return Format::RawOther;
  if (at(bytes, 0, "FOVb")) return Format::RawOther;
  if (n >= 14 && at(bytes, 0, "II") && at(bytes, 6, "HEAPCCDR")) return Format::RawOther;
  if (n >= 12 && at(bytes, 4, "ftyp")) return sniff_bmff(bytes);
  if (at(bytes, 0, "IIRO") || at(bytes, 0, "IIRS") || at(bytes, 0, "MMOR") ||
      at(bytes, 0, std::string_view("IIU\x00", 4)))
    return Format::RawOther;
  if (at(bytes, 0, std::string_view("II*\x00", 4)) || at(bytes, 0, std::string_view("MM\x00*", 4)))
    return tiff_is_raw(bytes) ? Format::RawTiffLike : Format::Tiff;
  if (at(bytes, 0, std::string_view("II+\x00", 4)) || at(bytes, 0, std::string_view("MM\x00+", 4)))
    return Format::Tiff;
  if (n >= 26 && at(bytes, 0, "BM")) {
    const std::uint32_t header = *io::ByteCursor(bytes).at<std::uint32_t>(14, io::ByteOrder::Little);
    static constexpr std::array<std::uint32_t, 8> HEADER_SIZES = {12, 16, 40, 52, 56, 64, 108, 124};
    if (std::find(HEADER_SIZES.begin(), HEADER_SIZES.end(), header) != HEADER_SIZES.end()) return Format::Bmp;
  }
  return std::nullopt;
}

std::optional<Format> sniff_bmff(io::Bytes bytes) {
  const io::ByteCursor in(bytes, io::ByteOrder::Big);
  if (bytes.size() < 12 || !in.matches(4, "ftyp")) return std::nullopt;
  const std::uint64_t size = *in.at<std::uint32_t>(0);
  const std::uint64_t end = size >= 12 ? std::min({size, static_cast<std::uint64_t>(bytes.size()), MAX_BRAND_BYTES})
                                       : 12;
  std::vector<std::string_view> brands{io::as_chars(*in.bytes_at(8, 4))};
  for (std::uint64_t pos = 16; pos + 4 <= end; pos += 4) brands.push_back(io::as_chars(*in.bytes_at(pos, 4)));

  if (any_brand(brands, {"crx "})) return Format::RawOther;
  if (any_brand(brands, {"jxl "})) return Format::Jxl;
  if (any_brand(brands, {"avif", "avis"})) return Format::Avif;
  if (any_brand(brands, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"}))
    return Format::Heif;
  return std::nullopt;
}

bool tiff_is_raw(io::Bytes bytes) {
  if (bytes.size() >= 10 && at(bytes, 8, "CR")) return true;
  exif::Tiff tiff{bytes, true};
  if (at(bytes, 0, "II")) {
    tiff.little_endian = true;
  } else if (at(bytes, 0, "MM")) {
    tiff.little_endian = false;
  } else {
    return false;
  }
  const io::ByteCursor in(bytes, tiff.little_endian ? io::ByteOrder::Little : io::ByteOrder::Big);
  if (bytes.size() < 8 || *in.at<std::uint16_t>(2) != 42) return false;
  const std::uint32_t ifd0_offset = *in.at<std::uint32_t>(4);

  const auto ifd0 = tiff.ifd(ifd0_offset);
  const bool sony = ifd0 && is_sony(tiff, ifd0->first);

  std::vector<std::uint32_t> stack{ifd0_offset};
  for (std::size_t taken = 0; taken < MAX_RAW_DIRECTORIES && !stack.empty(); ++taken) {
    const std::uint32_t offset = stack.back();
    stack.pop_back();
    const auto dir = tiff.ifd(offset);
    if (!dir) continue;
    const std::vector<exif::Entry>& entries = dir->first;
    if (sony && sony_bayer_directory(tiff, entries)) return true;
    for (const exif::Entry& e : entries) {
      const auto value = tiff.uint(e.value_at, e.kind);
      switch (e.tag) {
        case TAG_PHOTOMETRIC:
          if (value == 32803u || value == 34892u) return true;
          break;
        case TAG_COMPRESSION:
          if (value && std::find(RAW_COMPRESSIONS.begin(), RAW_COMPRESSIONS.end(), *value) != RAW_COMPRESSIONS.end())
            return true;
          break;
        case TAG_DNG_VERSION:
          return true;
        case TAG_SUB_IFDS: {
          if (!value) break;  // not an integer type, or out of the data
          if (e.count == 1) {
            stack.push_back(*value);
            break;
          }
          const auto list_at = in.at<std::uint32_t>(e.value_at);
          if (!list_at) break;
          const std::size_t listed = std::min<std::size_t>(e.count, MAX_SUB_IFDS);
          for (std::size_t i = 0; i < listed; ++i) {
            if (const auto sub = in.at<std::uint32_t>(static_cast<std::uint64_t>(*list_at) + 4 * i))
              stack.push_back(*sub);
          }
          break;
        }
        default:
          break;
      }
    }
    // Only the directories the remaining turns can reach are kept: the stack
    // is taken from the top, so anything below that many entries is dead.
    const std::size_t remaining = MAX_RAW_DIRECTORIES - taken - 1;
    if (stack.size() > remaining) stack.erase(stack.begin(), stack.end() - static_cast<std::ptrdiff_t>(remaining));
  }
  return false;
}

}  // namespace osprane::codecs::sniff
