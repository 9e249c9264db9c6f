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

namespace osprane::meta::tags {
namespace {

struct Named {
  std::uint16_t tag;
  std::string_view name;
};

constexpr Named kNames[] = {
    {254, "Subfile Type"}, {256, "Image Width"}, {257, "Image Height"}, {258, "Bits Per Sample"},
    {259, "Compression"}, {262, "Photometric Interpretation"}, {270, "Image Description"}, {271, "Make"},
    {272, "Model"}, {274, "Orientation"}, {277, "Samples Per Pixel"}, {278, "Rows Per Strip"},
    {532, "Reference Black/White"}, {37398, "TIFF/EP Standard ID"}, {33421, "CFA Repeat Pattern Dim"},
    {33422, "CFA Pattern"}, {41730, "CFA Pattern"}, {37399, "Sensing Method"}, {50341, "Print Image Matching"},
    {42240, "Gamma"}, {282, "X Resolution"}, {283, "Y Resolution"}, {284, "Planar Configuration"},
    {296, "Resolution Unit"}, {305, "Software"}, {306, "Date/Time Modified"}, {315, "Artist"},
    {318, "White Point"}, {319, "Primary Chromaticities"}, {531, "YCbCr Positioning"}, {33432, "Copyright"},
    {50706, "DNG Version"}, {50708, "Unique Camera Model"}, {50735, "Camera Serial Number"},
    {33434, "Exposure Time"}, {33437, "F-Number"}, {34850, "Exposure Program"}, {34852, "Spectral Sensitivity"},
    {34855, "ISO Speed"}, {34864, "Sensitivity Type"}, {34866, "Recommended Exposure Index"},
    {36864, "Exif Version"}, {36867, "Date/Time Original"}, {36868, "Date/Time Digitized"},
    {36880, "Offset Time"}, {36881, "Offset Time Original"}, {36882, "Offset Time Digitized"},
    {37121, "Components Configuration"}, {37122, "Compressed Bits Per Pixel"}, {37377, "Shutter Speed Value"},
    {37378, "Aperture Value"}, {37379, "Brightness Value"}, {37380, "Exposure Compensation"},
    {37381, "Max Aperture Value"}, {37382, "Subject Distance"}, {37383, "Metering Mode"}, {37384, "Light Source"},
    {37385, "Flash"}, {37386, "Focal Length"}, {37396, "Subject Area"}, {37500, "Maker Note"},
    {37510, "User Comment"}, {37520, "Sub-second Time"}, {37521, "Sub-second Time Original"},
    {37522, "Sub-second Time Digitized"}, {40960, "FlashPix Version"}, {40961, "Color Space"},
    {40962, "Pixel X Dimension"}, {40963, "Pixel Y Dimension"}, {41486, "Focal Plane X Resolution"},
    {41487, "Focal Plane Y Resolution"}, {41488, "Focal Plane Resolution Unit"}, {41493, "Exposure Index"},
    {41495, "Sensing Method"}, {41728, "File Source"}, {41729, "Scene Type"}, {41985, "Custom Rendered"},
    {41986, "Exposure Mode"}, {41987, "White Balance"}, {41988, "Digital Zoom Ratio"},
    {41989, "Focal Length in 35mm Film"}, {41990, "Scene Capture Type"}, {41991, "Gain Control"},
    {41992, "Contrast"}, {41993, "Saturation"}, {41994, "Sharpness"}, {41996, "Subject Distance Range"},
    {42016, "Image Unique ID"}, {42032, "Camera Owner Name"}, {42033, "Body Serial Number"},
    {42034, "Lens Specification"}, {42035, "Lens Make"}, {42036, "Lens Model"}, {42037, "Lens Serial Number"},
    {0, "GPS Version"}, {1, "GPS Latitude Ref"}, {2, "GPS Latitude"}, {3, "GPS Longitude Ref"},
    {4, "GPS Longitude"}, {5, "GPS Altitude Ref"}, {6, "GPS Altitude"}, {7, "GPS Time Stamp"},
    {12, "GPS Speed Ref"}, {13, "GPS Speed"}, {16, "GPS Img Direction Ref"}, {17, "GPS Img Direction"},
    {18, "GPS Map Datum"}, {29, "GPS Date Stamp"},
};
static_assert(std::size(kNames) == 108);

struct ValueName {
  std::uint16_t tag;
  std::uint32_t value;
  std::string_view name;
};

constexpr ValueName kValueNames[] = {
    {259, 1, "Uncompressed"}, {259, 6, "JPEG (old-style)"}, {259, 7, "JPEG"}, {259, 8, "Deflate"},
    {259, 32767, "Sony ARW Compressed"}, {259, 32773, "PackBits"}, {259, 34713, "Nikon NEF Compressed"},
    {259, 34892, "Lossy JPEG"}, {259, 52546, "JPEG XL"},
    {262, 0, "WhiteIsZero"}, {262, 1, "BlackIsZero"}, {262, 2, "RGB"}, {262, 6, "YCbCr"},
    {262, 32803, "Color Filter Array"}, {262, 34892, "Linear Raw"},
    {274, 1, "Horizontal (normal)"}, {274, 2, "Mirrored horizontally"}, {274, 3, "Rotated 180°"},
    {274, 4, "Mirrored vertically"}, {274, 6, "Rotated 90° CW"}, {274, 8, "Rotated 90° CCW"},
    {284, 1, "Chunky"}, {284, 2, "Planar"},
    {296, 2, "inches"}, {296, 3, "centimetres"},
    {34850, 1, "Manual"}, {34850, 2, "Program"}, {34850, 3, "Aperture priority"}, {34850, 4, "Shutter priority"},
    {37383, 2, "Center-weighted average"}, {37383, 3, "Spot"}, {37383, 5, "Pattern"},
    {37384, 0, "Unknown"}, {37384, 1, "Daylight"}, {37384, 2, "Fluorescent"}, {37384, 3, "Tungsten"},
    {37384, 4, "Flash"},
    {37385, 0, "No flash"}, {37385, 1, "Fired"}, {37385, 5, "Fired, return not detected"},
    {37385, 7, "Fired, return detected"}, {37385, 9, "On, fired"}, {37385, 16, "Off, did not fire"},
    {37385, 24, "Auto, did not fire"}, {37385, 25, "Auto, fired"}, {37385, 32, "No flash function"},
    {40961, 1, "sRGB"}, {40961, 65535, "Uncalibrated"},
    {41986, 0, "Auto"}, {41986, 1, "Manual"}, {41986, 2, "Auto bracket"},
    {41987, 0, "Auto"}, {41987, 1, "Manual"},
    {41990, 0, "Standard"}, {41990, 1, "Landscape"}, {41990, 2, "Portrait"}, {41990, 3, "Night"},
};

constexpr std::pair<std::uint32_t, std::string_view> kNikonCompression[] = {
    {1, "Lossy (type 1)"}, {2, "Uncompressed"}, {3, "Lossless"}, {4, "Lossy (type 2)"},
    {5, "Striped packed 12 bits"}, {6, "Uncompressed (reduced to 12 bit)"}, {7, "Unpacked 12 bits"},
    {8, "Small"}, {9, "Packed 12 bits"}, {10, "Packed 14 bits"}, {13, "High Efficiency"},
    {14, "High Efficiency*"},
};

bool skipped(std::uint16_t tag) {
  switch (tag) {
    case 273: case 279: case 324: case 325: case 330: case 513: case 514: case 700: case 33723: case 34665:
    case 34675: case 34853: case 40965:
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
  auto make = ifd0.string(271);
  if (!make) return {};
  std::string upper = *make;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.rfind("NIKON", 0) != 0 || !ifd0.exif) return {};
  const tiff::Entry* entry = ifd0.exif->get(37500);
  if (entry == nullptr) return {};
  auto note = tiff::makernote::parse_makernote(file, entry->offset, entry->count(), stream.byte_order);
  if (!note) return {};
  auto code = note->ifd.u32(147);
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
  const bool gps = group == "GPS";
  for (const Named& n : kNames) {
    if (n.tag != tag) continue;
    const bool gps_name = n.name.starts_with("GPS");
    if (gps && tag < 32 && !gps_name) continue;
    if (!gps && gps_name) continue;
    return std::string(n.name);
  }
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
        if (tag == 33434 && d != 0.0) {
          const double x = n / d;
          if (n == 0.0 || x >= 1.0) return rational(n, d) + " s";
          return "1/" + std::to_string(static_cast<std::uint64_t>(base::round_half_away(1.0 / x))) + " s";
        }
        if (tag == 33437) return "f/" + rational(n, d);
        if (tag == 37386) return rational(n, d) + " mm";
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
    const auto photometric = sub.u32(262);
    if (photometric != 32803u && photometric != 34892u) continue;
    if (const tiff::Value* c = sub.value(259)) {
      for (TagRow& r : rows) {
        if (r.tag != 259) continue;
        r.value = c->get_u64(0) == 7u ? std::string("Lossless JPEG") : value_text("TIFF", 259, *c);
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
    rows.push_back(TagRow{"Panasonic", 81, "Lens Type", std::string(base::trim_white_space(*lens))});
  }
}

std::vector<TagRow> file_tag_rows(std::span<const std::uint8_t> file) {
  if (tiff::Tiff::sniff(file)) {
    if (auto stream = tiff::Tiff::parse(file)) {
      std::vector<TagRow> rows = tag_rows(*stream);
      if (std::string nikon = rows_for_nikon(*stream, file); !nikon.empty()) {
        for (TagRow& r : rows) {
          if (r.group == "TIFF" && r.tag == 259) {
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
