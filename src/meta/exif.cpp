#include "meta/exif.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string_view>

#include "base/numbers.h"
#include "base/text.h"
#include "meta/container.h"
#include "meta/extract.h"
#include "meta/focus.h"
#include "meta/xmp.h"
#include "tiff/makernote.h"
#include "tiff/tags.h"
#include "tiff/writer.h"

namespace osprane::meta::exif {
namespace {

namespace tag = tiff::tag;
namespace gps_tag = tiff::gps_tag;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

std::optional<std::string> first_text(const tiff::Ifd* a, std::uint16_t ta, const tiff::Ifd* b, std::uint16_t tb) {
  if (auto t = text(a, ta)) return t;
  return text(b, tb);
}

// The value of a tag in the EXIF directory, else in IFD0.
const tiff::Value* exif_or_ifd0(const tiff::Ifd* exif, const tiff::Ifd* ifd0, std::uint16_t t) {
  if (exif != nullptr) {
    if (const tiff::Value* v = exif->value(t)) return v;
  }
  return ifd0 != nullptr ? ifd0->value(t) : nullptr;
}

std::optional<double> apex_fallback(const tiff::Value* direct, const tiff::Ifd* exif, std::uint16_t apex_tag,
                                    double apex_scale) {
  if (direct != nullptr) {
    if (auto v = direct->get_f64(0); v && positive_finite(*v)) return *v;
  }
  if (exif != nullptr) {
    if (auto v = exif->f64(apex_tag); v && std::abs(*v) < 64.0) return std::pow(2.0, *v * apex_scale);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_iso(const tiff::Ifd* exif, const tiff::Ifd* ifd0) {
  std::optional<std::uint64_t> standard;
  if (const tiff::Value* v = exif_or_ifd0(exif, ifd0, tag::PhotographicSensitivity)) {
    if (auto n = v->get_u64(0); n && *n != 0) standard = *n;
  }
  std::optional<std::uint64_t> alternative;
  if (exif != nullptr) {
    std::optional<std::uint64_t> n;
    if (const tiff::Value* rei = exif->value(tag::RecommendedExposureIndex)) n = rei->get_u64(0);
    if (!n) {
      if (const tiff::Value* speed = exif->value(tag::IsoSpeed)) n = speed->get_u64(0);
    }
    if (n && *n != 0) alternative = n;
  }
  std::optional<std::uint64_t> result;
  if (standard) {
    result = (*standard == 65535 && alternative) ? *alternative : *standard;
  } else {
    result = alternative;
  }
  if (!result) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*result, 4294967295ull));
}

std::optional<std::array<double, 4>> read_lens_spec(const tiff::Ifd* exif, const tiff::Ifd* ifd0,
                                                    const std::optional<std::string>& make,
                                                    tiff::ByteOrder order) {
  std::optional<std::vector<double>> values;
  if (exif != nullptr && exif->contains(tag::LensSpecification)) {
    values = exif->f64s(tag::LensSpecification);
  } else if (ifd0 != nullptr && ifd0->contains(tag::LensInfo)) {
    values = ifd0->f64s(tag::LensInfo);
  }
  if (values && values->size() == 4 && (*values)[0] > 0.0) {
    return std::array<double, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
  }
  if (!make || exif == nullptr) return std::nullopt;
  std::string upper = *make;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.rfind("NIKON", 0) != 0) return std::nullopt;
  auto note_bytes = exif->bytes(tag::MakerNote);
  if (!note_bytes) return std::nullopt;
  auto note = tiff::makernote::parse_makernote(*note_bytes, 0, note_bytes->size(), order);
  if (!note) return std::nullopt;
  auto lens = note->ifd.f64s(tiff::nikon_note_tag::LensData);
  if (!lens || lens->size() != 4) return std::nullopt;
  const auto& l = *lens;
  const bool ok = positive_finite(l[0]) && l[0] < 10000 && positive_finite(l[1]) && l[1] >= l[0] && l[1] < 10000 &&
                  positive_finite(l[2]) && l[2] < 100 && positive_finite(l[3]) && l[3] < 100;
  if (!ok) return std::nullopt;
  return std::array<double, 4>{l[0], l[1], l[2], l[3]};
}

std::optional<DateTime> read_captured(const tiff::Ifd* exif, const tiff::Ifd* ifd0) {
  struct Candidate {
    const tiff::Ifd* dir;
    std::uint16_t main, subsec, offset;
  };
  const Candidate candidates[] = {
      {exif, tag::DateTimeOriginal, tag::SubSecTimeOriginal, tag::OffsetTimeOriginal},
      {exif, tag::DateTimeDigitized, tag::SubSecTimeDigitized, tag::OffsetTimeDigitized},
      {ifd0, tag::DateTime, tag::SubSecTime, tag::OffsetTime},
  };
  for (const Candidate& c : candidates) {
    auto t = text(c.dir, c.main);
    if (!t) continue;
    auto parsed = DateTime::parse_exif(*t);
    if (!parsed) continue;
    DateTime dt = *parsed;
    if (auto sub = text(exif, c.subsec)) dt = dt.with_subsec(*sub);
    auto off = text(exif, c.offset);
    dt.offset_minutes = off ? DateTime::parse_offset(*off) : std::nullopt;
    return dt;
  }
  return std::nullopt;
}

// Degrees, minutes and seconds. An element that is no number (a rational
// with a zero denominator, as broken writers leave 0/0) makes the angle
// unknown rather than 0: such a photo has no position.
std::optional<double> gps_angle(const tiff::Ifd& g, std::uint16_t t) {
  const tiff::Value* v = g.value(t);
  if (v == nullptr || v->empty()) return std::nullopt;
  constexpr double kUnits[] = {1.0, 60.0, 3600.0};
  double a = 0.0;
  for (std::size_t i = 0; i < std::min<std::size_t>(v->size(), std::size(kUnits)); ++i) {
    const auto part = v->get_f64(i);
    if (!part) return std::nullopt;
    a += *part / kUnits[i];
  }
  if (!std::isfinite(a)) return std::nullopt;
  return a;
}

std::optional<Gps> read_gps(const tiff::Ifd* g) {
  if (g == nullptr) return std::nullopt;
  auto lat = gps_angle(*g, gps_tag::Latitude);
  auto lon = gps_angle(*g, gps_tag::Longitude);
  if (!lat || !lon) return std::nullopt;
  if (auto ref = g->string(gps_tag::LatitudeRef); ref && !ref->empty() && (*ref)[0] == 'S') *lat = -*lat;
  if (auto ref = g->string(gps_tag::LongitudeRef); ref && !ref->empty() && (*ref)[0] == 'W') *lon = -*lon;
  if (std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
  Gps out{*lat, *lon, std::nullopt};
  if (auto alt = g->f64(gps_tag::Altitude); alt && std::isfinite(*alt)) {
    out.altitude = g->u32(gps_tag::AltitudeRef) == 1u ? -*alt : *alt;
  }
  return out;
}

// Whether the EXIF directory holds no capture time of its own (original
// or digitized), so that a record's time can only be IFD0's modification
// date.
bool only_modify_date(const tiff::Ifd* exif) {
  for (std::uint16_t t : {tag::DateTimeOriginal, tag::DateTimeDigitized}) {
    if (auto v = text(exif, t); v && DateTime::parse_exif(*v)) return false;
  }
  return true;
}

void merge_embedded_blocks(const tiff::Tiff& stream, Metadata& m) {
  if (stream.ifds.empty()) return;
  // A modification date gives way to the creation date IPTC or XMP state.
  std::optional<DateTime> modified;
  if (m.captured && only_modify_date(stream.exif())) modified = std::exchange(m.captured, std::nullopt);
  struct Restore {
    Metadata& m;
    std::optional<DateTime>& modified;
    ~Restore() {
      if (!m.captured) m.captured = modified;
    }
  } restore{m, modified};
  const tiff::Ifd& ifd0 = stream.ifds.front();
  if (const tiff::Value* iptc = ifd0.value(tag::IptcNaa)) {
    std::vector<std::uint8_t> bytes;
    if (iptc->type() == tiff::Type::Byte || iptc->type() == tiff::Type::Undefined) {
      const auto e = iptc->elements<std::uint8_t>();
      bytes.assign(e.begin(), e.end());
    } else {
      bytes = tiff::writer::encode(stream.byte_order, *iptc);
    }
    fill_missing(m, iptc_record(bytes));
  }
  if (auto packet = ifd0.bytes(tag::XmlPacket)) {
    const std::string text = base::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(packet->data()), packet->size()));
    if (auto x = xmp::parse_xmp(text)) {
      overlay_user_fields(m, x->meta);
      fill_missing(m, x->meta);
    }
  }
}

std::string exif_date_text(const DateTime& d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u:%02u:%02u %02u:%02u:%02u", unsigned{d.year}, unsigned{d.month},
                unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute}, unsigned{d.second});
  return buf;
}

void set_text(tiff::IfdBuilder& b, std::uint16_t t, const std::optional<std::string>& v) {
  if (v && !v->empty()) b.set(t, tiff::Value::ascii(*v));
}

tiff::Value rational_value(double v) {
  const auto [n, d] = tiff::writer::rational(v);
  return tiff::Value::rational({tiff::URational{n, d}});
}

std::uint32_t clamp_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

tiff::Value dms(double angle) {
  const double a = std::abs(angle);
  const double d = std::floor(a);
  const double r = a - d;
  const double m = std::floor(r * 60.0);
  const double s = base::round_half_away((r - m / 60.0) * 3600.0 * 1000.0);
  return tiff::Value::rational(
      {tiff::URational{clamp_u32(d), 1}, tiff::URational{clamp_u32(m), 1}, tiff::URational{clamp_u32(s), 1000}});
}

}  // namespace

Bytes strip_exif_header(Bytes block) {
  if (block.size() >= 6 && block[0] == 'E' && block[1] == 'x' && block[2] == 'i' && block[3] == 'f' && block[4] == 0) {
    return block.subspan(6);
  }
  return block;
}

std::optional<std::string> text(const tiff::Ifd* dir, std::uint16_t t) {
  if (dir == nullptr) return std::nullopt;
  auto s = dir->string(t);
  if (!s) return std::nullopt;
  std::string_view trimmed = base::trim_white_space(*s);
  bool only_blank = true;
  for (char c : trimmed) {
    if (c != '\0' && c != ' ') {
      only_blank = false;
      break;
    }
  }
  if (only_blank) return std::nullopt;
  return std::string(trimmed);
}

Metadata from_tiff(const tiff::Tiff& stream) {
  Metadata m;
  const tiff::Ifd* ifd0 = stream.ifds.empty() ? nullptr : &stream.ifds.front();
  const tiff::Ifd* exif = stream.exif();

  m.make = text(ifd0, tag::Make);
  m.model = first_text(ifd0, tag::Model, ifd0, tag::UniqueCameraModel);
  m.serial = first_text(exif, tag::BodySerialNumber, ifd0, tag::CameraSerialNumber);
  m.software = text(ifd0, tag::Software);
  m.lens_make = text(exif, tag::LensMake);
  m.lens_model = text(exif, tag::LensModel);
  m.lens_serial = text(exif, tag::LensSerialNumber);
  m.creator = text(ifd0, tag::Artist);
  m.copyright = text(ifd0, tag::Copyright);
  m.description = text(ifd0, tag::ImageDescription);

  m.lens_spec = read_lens_spec(exif, ifd0, m.make, stream.byte_order);

  if (ifd0 != nullptr) {
    if (auto o = ifd0->u16(tag::Orientation)) m.orientation = geom::orientation_from_exif(*o);
    if (auto r = ifd0->i64(tag::Rating)) m.rating = static_cast<std::int8_t>(*r < 0 ? -1 : std::min<std::int64_t>(*r, 5));
  }

  m.exposure_time = apex_fallback(exif_or_ifd0(exif, ifd0, tag::ExposureTime), exif, tag::ShutterSpeedValue, -1.0);
  m.f_number = apex_fallback(exif_or_ifd0(exif, ifd0, tag::FNumber), exif, tag::ApertureValue, 0.5);
  m.iso = read_iso(exif, ifd0);
  if (const tiff::Value* v = exif_or_ifd0(exif, ifd0, tag::FocalLength)) {
    if (auto f = v->get_f64(0); f && positive_finite(*f)) m.focal_length = *f;
  }
  if (exif != nullptr) {
    if (auto f = exif->f64(tag::FocalLengthIn35mmFilm); f && positive_finite(*f)) m.focal_length_35mm = *f;
    if (auto b = exif->f64(tag::ExposureBiasValue); b && std::isfinite(*b) && std::abs(*b) < 100.0) {
      m.exposure_bias = *b;
    }
    m.exposure_program = exif->u16(tag::ExposureProgram);
    m.metering_mode = exif->u16(tag::MeteringMode);
    m.white_balance = exif->u16(tag::WhiteBalance);
    if (auto f = exif->u16(tag::Flash)) m.flash = meta::Flash{*f, (*f & 1u) != 0};
  }
  m.captured = read_captured(exif, ifd0);

  auto dimension = [&](std::uint16_t exif_tag, std::uint16_t ifd0_tag) -> std::optional<std::uint32_t> {
    if (exif != nullptr) {
      if (auto v = exif->u32(exif_tag); v && *v != 0) return v;
    }
    if (ifd0 != nullptr) return ifd0->u32(ifd0_tag);
    return std::nullopt;
  };
  m.width = dimension(tag::PixelXDimension, tag::ImageWidth);
  m.height = dimension(tag::PixelYDimension, tag::ImageLength);

  m.gps = read_gps(stream.gps());

  merge_embedded_blocks(stream, m);
  return m;
}

std::expected<Metadata, tiff::TiffError> try_read_exif(Bytes block) {
  const Bytes body = strip_exif_header(block);
  auto stream = tiff::Tiff::parse(body);
  if (!stream) return std::unexpected(std::move(stream.error()));
  Metadata m = from_tiff(*stream);
  if (!m.lens_model) m.lens_model = panasonic_maker_note_lens(body, *stream);
  m.focus = focus::read(body, *stream, m.make, m.model, m.orientation);
  return m;
}

Metadata read_exif(Bytes block) {
  auto m = try_read_exif(block);
  return m ? std::move(*m) : Metadata{};
}

bool capture_is_modify_date(Bytes block) {
  auto stream = tiff::Tiff::parse(strip_exif_header(block));
  if (!stream || stream->ifds.empty()) return false;
  const tiff::Ifd& ifd0 = stream->ifds.front();
  return only_modify_date(stream->exif()) && text(&ifd0, tag::DateTime).has_value();
}

std::optional<std::string> panasonic_lens(Bytes stream_bytes, const tiff::Tiff& stream) {
  const tiff::Ifd* exif = stream.exif();
  if (exif == nullptr) return std::nullopt;
  const tiff::Entry* entry = exif->get(tag::MakerNote);
  if (entry == nullptr) return std::nullopt;
  auto note_bytes = exif->bytes(tag::MakerNote);
  static constexpr std::string_view kMagic("Panasonic\0", 10);
  if (!note_bytes || note_bytes->size() < 10 ||
      std::string_view(reinterpret_cast<const char*>(note_bytes->data()), 10) != kMagic) {
    return std::nullopt;
  }
  auto note = tiff::makernote::parse_makernote(stream_bytes, entry->offset, entry->count(), stream.byte_order);
  if (!note) return std::nullopt;
  return text(&note->ifd, tiff::panasonic_note_tag::LensType);
}

std::optional<std::string> panasonic_maker_note_lens(Bytes stream_bytes, const tiff::Tiff& stream) {
  if (auto name = panasonic_lens(stream_bytes, stream)) return name;
  if (stream.ifds.empty()) return std::nullopt;
  auto jpeg = stream.ifds.front().bytes(tiff::panasonic_raw_tag::JpegPreview);
  if (!jpeg) return std::nullopt;
  const container::Embedded blocks = container::jpeg_segments(*jpeg);
  if (!blocks.exif) return std::nullopt;
  const Bytes body = strip_exif_header(*blocks.exif);
  auto inner = tiff::Tiff::parse(body);
  if (!inner) return std::nullopt;
  return panasonic_lens(body, *inner);
}

std::vector<std::uint8_t> write_exif(const Metadata& r) {
  tiff::IfdBuilder ifd0;
  set_text(ifd0, tag::Make, r.make);
  set_text(ifd0, tag::Model, r.model);
  set_text(ifd0, tag::Software, r.software);
  set_text(ifd0, tag::Artist, r.creator);
  set_text(ifd0, tag::Copyright, r.copyright);
  set_text(ifd0, tag::ImageDescription, r.description);
  if (r.captured) ifd0.set(tag::DateTime, tiff::Value::ascii(exif_date_text(*r.captured)));
  if (r.orientation) {
    ifd0.set(tag::Orientation, tiff::Value::short_({static_cast<std::uint16_t>(geom::exif_number(*r.orientation))}));
  }

  tiff::IfdBuilder exif;
  exif.set(tag::ExifVersion, tiff::Value::undefined({'0', '2', '3', '2'}));
  if (r.captured) exif.set(tag::DateTimeOriginal, tiff::Value::ascii(exif_date_text(*r.captured)));
  if (r.exposure_time && positive_finite(*r.exposure_time)) exif.set(tag::ExposureTime, rational_value(*r.exposure_time));
  if (r.f_number && positive_finite(*r.f_number)) exif.set(tag::FNumber, rational_value(*r.f_number));
  if (r.focal_length && positive_finite(*r.focal_length)) exif.set(tag::FocalLength, rational_value(*r.focal_length));
  if (r.iso) {
    exif.set(tag::PhotographicSensitivity,
             tiff::Value::short_({static_cast<std::uint16_t>(std::min<std::uint32_t>(*r.iso, 65535))}));
  }
  set_text(exif, tag::LensMake, r.lens_make);
  set_text(exif, tag::LensModel, r.lens_model);
  if (r.exposure_bias) {
    const auto [n, d] = tiff::writer::srational(*r.exposure_bias);
    exif.set(tag::ExposureBiasValue, tiff::Value::srational({tiff::SRational{n, d}}));
  }
  ifd0.set_child(tag::ExifIfd, std::move(exif));

  if (r.gps) {
    tiff::IfdBuilder g;
    g.set(gps_tag::VersionId, tiff::Value::byte({2, 3, 0, 0}));
    g.set(gps_tag::LatitudeRef, tiff::Value::ascii(r.gps->latitude < 0 ? "S" : "N"));
    g.set(gps_tag::Latitude, dms(r.gps->latitude));
    g.set(gps_tag::LongitudeRef, tiff::Value::ascii(r.gps->longitude < 0 ? "W" : "E"));
    g.set(gps_tag::Longitude, dms(r.gps->longitude));
    if (r.gps->altitude) {
      g.set(gps_tag::AltitudeRef, tiff::Value::byte({static_cast<std::uint8_t>(*r.gps->altitude < 0 ? 1 : 0)}));
      g.set(gps_tag::Altitude, rational_value(std::abs(*r.gps->altitude)));
    }
    ifd0.set_child(tag::GpsIfd, std::move(g));
  }

  tiff::TiffWriter writer;
  writer.byte_order = tiff::ByteOrder::Little;
  auto out = writer.write({ifd0});
  if (!out) return {};
  return std::move(*out);
}

}  // namespace osprane::meta::exif
