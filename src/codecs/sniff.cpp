#include "codecs/sniff.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "codecs/exif.h"
#include "io/byte_cursor.h"
#include "io/signature.h"
#include "tiff/tags.h"

namespace osprane::codecs::sniff {
namespace {

// Bounds on the work spent on hostile input.
constexpr std::uint64_t MAX_BRAND_BYTES = 4096;
constexpr std::size_t MAX_RAW_DIRECTORIES = 16;
constexpr std::size_t MAX_SUB_IFDS = 8;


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
    if (e.tag != tiff::tag::Make) continue;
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
                                   [](const exif::Entry& e) { return e.tag == tiff::tag::CfaPattern; });
  return has_cfa && first_value(tiff, entries, tiff::tag::Compression) == 7u &&
         first_value(tiff, entries, tiff::tag::PhotometricInterpretation) == 6u && first_value(tiff, entries, tiff::tag::SamplesPerPixel) == 3u;
}

}  // namespace

std::optional<Format> sniff(io::Bytes bytes) {
  using io::Signature;
  if (bytes.size() < 4) return std::nullopt;
  const auto is = [&](Signature s) { return io::has_signature(bytes, s); };
  if (is(Signature::Jpeg)) return Format::Jpeg;
  if (is(Signature::Png)) return Format::Png;
  if (is(Signature::Gif)) return Format::Gif;
  if (is(Signature::WebP)) return Format::WebP;
  if (is(Signature::JxlCodestream) || is(Signature::JxlContainer)) return Format::Jxl;
  if (is(Signature::Psd)) return Format::Psd;
  if (is(Signature::Raf) || is(Signature::Mrw) || is(Signature::X3f) || is(Signature::Crw)) return Format::RawOther;
  if (is(Signature::IsoMedia)) return sniff_bmff(bytes);
  if (is(Signature::Orf) || is(Signature::Rw2)) return Format::RawOther;
  if (is(Signature::Tiff)) return tiff_is_raw(bytes) ? Format::RawTiffLike : Format::Tiff;
  if (is(Signature::BigTiff)) return Format::Tiff;
  if (is(Signature::Bmp)) return Format::Bmp;
  return std::nullopt;
}

std::optional<Format> sniff_bmff(io::Bytes bytes) {
  const io::ByteCursor in(bytes, io::ByteOrder::Big);
  if (!io::has_signature(bytes, io::Signature::IsoMedia)) return std::nullopt;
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
  if (io::has_signature(bytes, io::Signature::CanonTiff)) return true;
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
        case tiff::tag::PhotometricInterpretation:
          if (value == 32803u || value == 34892u) return true;
          break;
        case tiff::tag::Compression:
          if (value && std::find(RAW_COMPRESSIONS.begin(), RAW_COMPRESSIONS.end(), *value) != RAW_COMPRESSIONS.end())
            return true;
          break;
        case tiff::tag::DngVersion:
          return true;
        case tiff::tag::SubIfds: {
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
