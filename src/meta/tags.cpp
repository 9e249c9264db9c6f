#include "meta/tags.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"
#include "meta/container.h"
#include "meta/exif.h"
#include "tiff/makernote.h"
#include "tiff/tags.h"

namespace osprane::meta::tags {
namespace {

namespace tag = tiff::tag;

struct ValueName {
  std::uint16_t tag;
  std::uint32_t value;
  std::string_view name;
};

constexpr ValueName kValueNames[] = {
    {tag::Compression, 1, "Uncompressed"}, {tag::Compression, 6, "JPEG (old-style)"}, {tag::Compression, 7, "JPEG"},
    {tag::Compression, 8, "Deflate"}, {tag::Compression, 32767, "Sony ARW Compressed"},
    {tag::Compression, 32773, "PackBits"}, {tag::Compression, 34713, "Nikon NEF Compressed"},
    {tag::Compression, 34892, "Lossy JPEG"}, {tag::Compression, 52546, "JPEG XL"},
    {tag::PhotometricInterpretation, 0, "WhiteIsZero"}, {tag::PhotometricInterpretation, 1, "BlackIsZero"},
    {tag::PhotometricInterpretation, 2, "RGB"}, {tag::PhotometricInterpretation, 6, "YCbCr"},
    {tag::PhotometricInterpretation, 32803, "Color Filter Array"},
    {tag::PhotometricInterpretation, 34892, "Linear Raw"},
    {tag::Orientation, 1, "Horizontal (normal)"}, {tag::Orientation, 2, "Mirrored horizontally"},
    {tag::Orientation, 3, "Rotated 180°"}, {tag::Orientation, 4, "Mirrored vertically"},
    {tag::Orientation, 6, "Rotated 90° CW"}, {tag::Orientation, 8, "Rotated 90° CCW"},
    {tag::PlanarConfiguration, 1, "Chunky"}, {tag::PlanarConfiguration, 2, "Planar"},
    {tag::ResolutionUnit, 2, "inches"}, {tag::ResolutionUnit, 3, "centimetres"},
    {tag::ExposureProgram, 1, "Manual"}, {tag::ExposureProgram, 2, "Program"},
    {tag::ExposureProgram, 3, "Aperture priority"}, {tag::ExposureProgram, 4, "Shutter priority"},
    {tag::MeteringMode, 2, "Center-weighted average"}, {tag::MeteringMode, 3, "Spot"},
    {tag::MeteringMode, 5, "Pattern"},
    {tag::LightSource, 0, "Unknown"}, {tag::LightSource, 1, "Daylight"}, {tag::LightSource, 2, "Fluorescent"},
    {tag::LightSource, 3, "Tungsten"}, {tag::LightSource, 4, "Flash"},
    {tag::Flash, 0, "No flash"}, {tag::Flash, 1, "Fired"}, {tag::Flash, 5, "Fired, return not detected"},
    {tag::Flash, 7, "Fired, return detected"}, {tag::Flash, 9, "On, fired"}, {tag::Flash, 16, "Off, did not fire"},
    {tag::Flash, 24, "Auto, did not fire"}, {tag::Flash, 25, "Auto, fired"}, {tag::Flash, 32, "No flash function"},
    {tag::ColorSpace, 1, "sRGB"}, {tag::ColorSpace, 65535, "Uncalibrated"},
    {tag::ExposureMode, 0, "Auto"}, {tag::ExposureMode, 1, "Manual"}, {tag::ExposureMode, 2, "Auto bracket"},
    {tag::WhiteBalance, 0, "Auto"}, {tag::WhiteBalance, 1, "Manual"},
    {tag::SceneCaptureType, 0, "Standard"}, {tag::SceneCaptureType, 1, "Landscape"},
    {tag::SceneCaptureType, 2, "Portrait"}, {tag::SceneCaptureType, 3, "Night"},
};

constexpr std::pair<std::uint32_t, std::string_view> kNikonCompression[] = {
    {1, "Lossy (type 1)"}, {2, "Uncompressed"}, {3, "Lossless"}, {4, "Lossy (type 2)"},
    {5, "Striped packed 12 bits"}, {6, "Uncompressed (reduced to 12 bit)"}, {7, "Unpacked 12 bits"},
    {8, "Small"}, {9, "Packed 12 bits"}, {10, "Packed 14 bits"}, {13, "High Efficiency"},
    {14, "High Efficiency*"},
};

// Offsets, lengths, pointers and embedded blocks that are shown elsewhere or
// mean nothing to a reader.
bool skipped(std::uint16_t number) {
  switch (number) {
    case tag::StripOffsets:
    case tag::StripByteCounts:
    case tag::TileOffsets:
    case tag::TileByteCounts:
    case tag::SubIfds:
    case tag::JpegInterchangeFormat:
    case tag::JpegInterchangeFormatLength:
    case tag::XmlPacket:
    case tag::IptcNaa:
    case tag::ExifIfd:
    case tag::IccProfile:
    case tag::GpsIfd:
    case tag::InteropIfd:
      return true;
    default:
      return false;
  }
}

template <class T>
std::string number_text(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  } else if constexpr (sizeof(T) == 1) {
    return std::to_string(static_cast<int>(v));
  } else {
    return std::to_string(v);
  }
}

std::string byte_count(std::size_t n) {
  std::string out(1, '(');
  out += std::to_string(n);
  out += " bytes)";
  return out;
}

std::string bytes_text(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n > 64) return byte_count(n);
  bool printable = true;
  for (std::uint8_t c : b) {
    if (!(c == 0 || (c >= 32 && c <= 126))) {
      printable = false;
      break;
    }
  }
  if (printable) {
    std::string s = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), n));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return std::string(base::trim_white_space(s));
  }
  if (n > 8) return byte_count(n);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(b[i]);
  }
  return out;
}

std::string joined_rationals(const auto& elements) {
  std::string out;
  bool first = true;
  for (const auto& r : elements) {
    if (!first) out += ", ";
    first = false;
    out += rational(static_cast<double>(r.num), static_cast<double>(r.den));
  }
  return out;
}

std::string rows_for_nikon(const tiff::Tiff& stream, std::span<const std::uint8_t> file) {
  const tiff::Ifd& ifd0 = stream.ifds.front();
  auto make = ifd0.string(tag::Make);
  if (!make) return {};
  std::string upper = *make;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.rfind("NIKON", 0) != 0 || !ifd0.exif) return {};
  const tiff::Entry* entry = ifd0.exif->get(tag::MakerNote);
  if (entry == nullptr) return {};
  auto note = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), stream.byte_order);
  if (!note) return {};
  auto code = note->ifd.u32(tiff::nikon_note_tag::NefCompression);
  if (!code) return {};
  for (const auto& [c, text] : kNikonCompression) {
    if (c == *code) return std::string(text);
  }
  return {};
}

}  // namespace

std::string rational(double n, double d) {
  if (d == 0.0) return "\xE2\x80\x94";
  const double x = n / d;
  const double r = base::round_half_away(x);
  if (std::abs(x - r) < 1e-9) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", r);
    return buf;
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

template <class T>
std::string list(std::span<const T> values) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(values.size(), 16);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += number_text(values[i]);
  }
  if (values.size() > 16) out += " \xE2\x80\xA6 (" + std::to_string(values.size()) + " values)";
  return out;
}

template std::string list<std::uint8_t>(std::span<const std::uint8_t>);
template std::string list<std::int8_t>(std::span<const std::int8_t>);
template std::string list<std::uint16_t>(std::span<const std::uint16_t>);
template std::string list<std::int16_t>(std::span<const std::int16_t>);
template std::string list<std::uint32_t>(std::span<const std::uint32_t>);
template std::string list<std::int32_t>(std::span<const std::int32_t>);
template std::string list<std::uint64_t>(std::span<const std::uint64_t>);
template std::string list<std::int64_t>(std::span<const std::int64_t>);
template std::string list<float>(std::span<const float>);
template std::string list<double>(std::span<const double>);

std::string name(std::string_view group, std::uint16_t tag) {
  // GPS directories number their own tags from 0; above 31 they share the
  // numbers of the other directories.
  const tiff::TagSpace space = group == "GPS" && tag < 32 ? tiff::TagSpace::Gps : tiff::TagSpace::Tiff;
  if (const auto known = tiff::tag_name(space, tag)) return std::string(*known);
  char buf[16];
  std::snprintf(buf, sizeof buf, "Tag 0x%04X", unsigned{tag});
  return buf;
}

std::string value_text(std::string_view group, std::uint16_t tag, const tiff::Value& value) {
  using tiff::Type;
  const bool gps = group == "GPS";
  switch (value.type()) {
    case Type::Ascii:
      return std::string(base::trim_white_space(value.text()));
    case Type::Byte:
    case Type::Undefined:
      return bytes_text(value.elements<std::uint8_t>());
    case Type::Short:
    case Type::Long: {
      if (value.size() == 1) {
        const std::uint64_t v = value.get_u64(0).value_or(0);
        if (!gps) {
          for (const ValueName& vn : kValueNames) {
            if (vn.tag == tag && vn.value == v) return std::string(vn.name);
          }
        }
        return std::to_string(v);
      }
      if (value.type() == Type::Short) return list(value.elements<std::uint16_t>());
      return list(value.elements<std::uint32_t>());
    }
    case Type::Rational: {
      const auto e = value.elements<tiff::URational>();
      if (e.size() == 1 && !gps) {
        const double n = e[0].num, d = e[0].den;
        if (tag == tiff::tag::ExposureTime && d != 0.0) {
          const double x = n / d;
          if (n == 0.0 || x >= 1.0) return rational(n, d) + " s";
          return "1/" + std::to_string(static_cast<std::uint64_t>(base::round_half_away(1.0 / x))) + " s";
        }
        if (tag == tiff::tag::FNumber) return "f/" + rational(n, d);
        if (tag == tiff::tag::FocalLength) return rational(n, d) + " mm";
      }
      return joined_rationals(e);
    }
    case Type::SRational:
      return joined_rationals(value.elements<tiff::SRational>());
    case Type::SByte: return list(value.elements<std::int8_t>());
    case Type::SShort: return list(value.elements<std::int16_t>());
    case Type::SLong: return list(value.elements<std::int32_t>());
    case Type::SLong8: return list(value.elements<std::int64_t>());
    case Type::Long8: return list(value.elements<std::uint64_t>());
    case Type::Float: return list(value.elements<float>());
    case Type::Double: return list(value.elements<double>());
    case Type::Ifd: return "(IFD at " + list(value.elements<std::uint32_t>()) + ")";
    case Type::Ifd8: return "(IFD at " + list(value.elements<std::uint64_t>()) + ")";
  }
  return {};
}

void rows_of(std::string_view group, const std::vector<tiff::Entry>& entries, std::vector<TagRow>& rows) {
  const bool gps = group == "GPS";
  for (const tiff::Entry& e : entries) {
    if (!gps && skipped(e.tag)) continue;
    rows.push_back(TagRow{std::string(group), e.tag, name(group, e.tag), value_text(group, e.tag, e.value)});
  }
}

std::vector<TagRow> tag_rows(const tiff::Tiff& stream) {
  std::vector<TagRow> rows;
  if (stream.ifds.empty()) return rows;
  const tiff::Ifd& ifd0 = stream.ifds.front();
  rows_of("TIFF", ifd0.entries, rows);
  for (const tiff::Ifd& sub : ifd0.subifds) {
    const auto photometric = sub.u32(tag::PhotometricInterpretation);
    if (photometric != 32803u && photometric != 34892u) continue;
    if (const tiff::Value* c = sub.value(tag::Compression)) {
      for (TagRow& r : rows) {
        if (r.tag != tag::Compression) continue;
        r.value = c->get_u64(0) == 7u ? std::string("Lossless JPEG") : value_text("TIFF", tag::Compression, *c);
        break;
      }
    }
    break;
  }
  if (ifd0.exif) {
    rows_of("EXIF", ifd0.exif->entries, rows);
    if (ifd0.exif->interop) rows_of("Interop", ifd0.exif->interop->entries, rows);
  }
  if (ifd0.gps) rows_of("GPS", ifd0.gps->entries, rows);
  return rows;
}

void panasonic_lens_row(std::span<const std::uint8_t> stream_bytes, const tiff::Tiff& stream,
                        std::vector<TagRow>& rows) {
  if (auto lens = exif::panasonic_maker_note_lens(stream_bytes, stream)) {
    constexpr std::uint16_t kLensType = tiff::panasonic_note_tag::LensType;
    const std::string_view label = *tiff::tag_name(tiff::TagSpace::PanasonicNote, kLensType);
    rows.push_back(TagRow{"Panasonic", kLensType, std::string(label), std::string(base::trim_white_space(*lens))});
  }
}

std::vector<TagRow> file_tag_rows(std::span<const std::uint8_t> file) {
  if (tiff::Tiff::sniff(file)) {
    if (auto stream = tiff::Tiff::parse(file)) {
      std::vector<TagRow> rows = tag_rows(*stream);
      if (std::string nikon = rows_for_nikon(*stream, file); !nikon.empty()) {
        for (TagRow& r : rows) {
          if (r.group == "TIFF" && r.tag == tag::Compression) {
            r.value = std::move(nikon);
            break;
          }
        }
      }
      panasonic_lens_row(file, *stream, rows);
      return rows;
    }
  }
  const container::Embedded blocks = container::embedded(file);
  if (!blocks.exif) return {};
  const auto body = exif::strip_exif_header(*blocks.exif);
  auto stream = tiff::Tiff::parse(body);
  if (!stream) return {};
  std::vector<TagRow> rows = tag_rows(*stream);
  panasonic_lens_row(body, *stream, rows);
  return rows;
}

}  // namespace osprane::meta::tags
