#include "codecs/icc.h"

#include <cmath>
#include <limits>

#include "base/text.h"
#include "codecs/internal/guard.h"
#include "codecs/internal/lcms.h"
#include "io/byte_cursor.h"
#include "io/byte_writer.h"

namespace osprane::codecs::icc {
namespace {

namespace lcms = internal::lcms;

constexpr double MIN_COLORANT_COMPONENT = 0.0001;
constexpr double MIN_MATRIX_DETERMINANT = 0.000001;
constexpr std::size_t TRANSFORM_CHUNK_PIXELS = 65536;
// The engine's float CMYK runs 0..100.
constexpr float ENGINE_INK_SCALE = 100.0f;

// ---------------------------------------------------------------------------
// Reading

std::string utf16be_lossy(io::ByteCursor in) {
  std::string out;
  while (in.remaining() >= 2) {
    char32_t unit = *in.u16be();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const auto low = in.peek<std::uint16_t>(io::ByteOrder::Big);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        (void)in.skip(2);
        unit = 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
      } else {
        unit = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    base::append_utf8(out, unit);
  }
  return out;
}

// The text of a 'text', 'mluc' (first record) or version-2 'desc' tag
// (Unicode part when not empty, else ASCII part).
std::optional<std::string> tag_text(io::Bytes tag) {
  io::ByteCursor in(tag, io::ByteOrder::Big);
  if (in.matches(0, "text")) return base::utf8_lossy(io::as_chars(tag.subspan(8 < tag.size() ? 8 : tag.size())));
  if (in.matches(0, "mluc")) {
    const auto count = in.at<std::uint32_t>(8);
    const auto record_size = in.at<std::uint32_t>(12);
    if (!count || !record_size || *count == 0) return std::nullopt;
    const auto length = in.at<std::uint32_t>(16 + 4);
    const auto offset = in.at<std::uint32_t>(16 + 8);
    if (!length || !offset) return std::nullopt;
    const auto text = in.sub(*offset, *length);
    if (!text) return std::nullopt;
    return utf16be_lossy(*text);
  }
  if (in.matches(0, "desc")) {
    const auto ascii_count = in.at<std::uint32_t>(8);
    if (!ascii_count) return std::nullopt;
    const auto ascii = in.bytes_at(12, *ascii_count);
    if (!ascii) return std::nullopt;
    const std::uint64_t unicode_at = 12 + static_cast<std::uint64_t>(*ascii_count);
    const auto unicode_count = in.at<std::uint32_t>(unicode_at + 4);
    if (unicode_count && *unicode_count > 0) {
      if (const auto unicode = in.sub(unicode_at + 8, 2ull * *unicode_count)) {
        std::string text = utf16be_lossy(*unicode);
        if (!text.empty()) return text;
      }
    }
    return base::utf8_lossy(io::as_chars(*ascii));
  }
  return std::nullopt;
}

std::optional<std::string> clean_description(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

float s15_fixed16(std::int32_t v) { return static_cast<float>(static_cast<double>(v) / 65536.0); }

// A 'curv' or 'para' tag as a curve; nothing for another type or a
// parametric function type the ICC does not define.
std::optional<Trc> tag_curve(io::Bytes tag) {
  io::ByteCursor in(tag, io::ByteOrder::Big);
  if (in.matches(0, "curv")) {
    const auto count = in.at<std::uint32_t>(8);
    if (!count || !in.fits(12, 2ull * *count)) return std::nullopt;
    if (*count == 0) return Trc::linear();
    if (*count == 1) return Trc::gamma(static_cast<float>(*in.at<std::uint16_t>(12)) / 256.0f);
    std::vector<std::uint16_t> samples(*count);
    for (std::uint32_t i = 0; i < *count; ++i) samples[i] = *in.at<std::uint16_t>(12 + 2ull * i);
    return Trc::table(std::move(samples));
  }
  if (in.matches(0, "para")) {
    static constexpr std::size_t PARAMS_OF_TYPE[5] = {1, 3, 4, 5, 7};
    const auto type = in.at<std::uint16_t>(8);
    if (!type || *type > 4) return std::nullopt;
    std::vector<float> params(PARAMS_OF_TYPE[*type]);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const auto v = in.at<std::int32_t>(12 + 4 * i);
      if (!v) return std::nullopt;
      params[i] = s15_fixed16(*v);
    }
    return Trc::parametric(std::move(params));
  }
  return std::nullopt;
}

bool valid_curve(const Trc& trc) {
  if (const auto* g = std::get_if<Trc::Gamma>(&trc.curve)) return std::isfinite(g->exponent) && g->exponent > 0.0f;
  if (const auto* p = std::get_if<Trc::Parametric>(&trc.curve)) {
    const std::size_t n = p->params.size();
    if (n != 1 && n != 3 && n != 4 && n != 5 && n != 7) return false;
    for (float v : p->params) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

std::optional<Trc> valid_tag_curve(const lcms::Profile& profile, cmsTagSignature tag) {
  const auto bytes = lcms::raw_tag(profile, tag);
  if (bytes.empty()) return std::nullopt;
  auto curve = tag_curve(bytes);
  if (!curve || !valid_curve(*curve)) return std::nullopt;
  return curve;
}

IccKind rgb_kind(const lcms::Profile& profile, std::optional<NamedSpace>& named) {
  const cmsTagSignature colorant_tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature curve_tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  if (lcms::connection_space(profile) != lcms::XYZ_DATA) return IccUnsupported{};
  color::Mat3 m;
  for (int c = 0; c < 3; ++c) {
    if (!cmsIsTag(profile.get(), colorant_tags[c])) return IccUnsupported{};
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), colorant_tags[c]));
    if (!xyz) return IccUnsupported{};
    const double v[3] = {xyz->X, xyz->Y, xyz->Z};
    bool substantial = false;
    for (int r = 0; r < 3; ++r) {
      m.at(r, c) = v[r];
      substantial = substantial || std::fabs(v[r]) >= MIN_COLORANT_COMPONENT;
    }
    if (!substantial) return IccUnsupported{};
  }
  if (!(std::fabs(m.determinant()) > MIN_MATRIX_DETERMINANT)) return IccUnsupported{};
  std::array<std::optional<Trc>, 3> curves;
  for (int c = 0; c < 3; ++c) {
    curves[c] = valid_tag_curve(profile, curve_tags[c]);
    if (!curves[c]) return IccUnsupported{};
  }
  named = recognize_named_space(m);
  return IccMatrix{{*curves[0], *curves[1], *curves[2]}, m};
}

std::optional<IccInfo> parse_unguarded(io::Bytes bytes) {
  lcms::Context context;
  const lcms::Profile profile = lcms::open(context, bytes);
  if (!profile) return std::nullopt;
  IccInfo info{std::nullopt, IccUnsupported{}, IccModel::Other, std::nullopt};
  if (const auto desc = lcms::raw_tag(profile, cmsSigProfileDescriptionTag); !desc.empty()) {
    if (auto text = tag_text(desc)) info.description = clean_description(std::move(*text));
  }
  switch (lcms::data_space(profile)) {
    case lcms::CMYK_DATA:
      info.model = IccModel::Cmyk;
      break;
    case lcms::GRAY_DATA:
      info.model = IccModel::Gray;
      if (!cmsIsTag(profile.get(), cmsSigAToB0Tag) && !cmsIsTag(profile.get(), cmsSigAToB1Tag)) {
        if (auto curve = valid_tag_curve(profile, cmsSigGrayTRCTag)) info.kind = IccGray{std::move(*curve)};
      }
      break;
    case lcms::RGB_DATA:
      info.model = IccModel::Rgb;
      info.kind = rgb_kind(profile, info.named);
      break;
    default:
      break;
  }
  return info;
}

// ---------------------------------------------------------------------------
// Writing

constexpr std::uint32_t TAG_COUNT = 10;
constexpr double D50_X = 0.9642, D50_Y = 1.0, D50_Z = 0.8249;

std::int32_t to_s15_fixed16(double v) {
  const double scaled = std::floor(v * 65536.0 + 0.5);
  if (!(scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::min()))) {
    return std::isnan(scaled) ? 0 : std::numeric_limits<std::int32_t>::min();
  }
  if (scaled > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

void s15(io::ByteWriter& w, double v) { w.u32(static_cast<std::uint32_t>(to_s15_fixed16(v))); }

void xyz_tag(io::ByteWriter& w, double x, double y, double z) {
  w.text("XYZ ");
  w.fill(0, 4);
  s15(w, x);
  s15(w, y);
  s15(w, z);
}

// False for a parameter count the ICC does not define.
bool para_tag(io::ByteWriter& w, std::span<const float> params) {
  std::uint16_t type;
  switch (params.size()) {
    case 1: type = 0; break;
    case 3: type = 1; break;
    case 4: type = 2; break;
    case 5: type = 3; break;
    case 7: type = 4; break;
    default: return false;
  }
  w.text("para");
  w.fill(0, 4);
  w.u16(type);
  w.fill(0, 2);
  for (float p : params) s15(w, static_cast<double>(p));
  return true;
}

constexpr float LINEAR_PARAMS[] = {1.0f};
// The single-precision values of 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045.
constexpr float SRGB_PARAMS[] = {2.4f, 0.94786733f, 0.0521327f, 0.07739938f, 0.04045f};
// The single-precision values of 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081.
constexpr float REC709_PARAMS[] = {2.2222223f, 0.9099181f, 0.0900819f, 0.22222222f, 0.081f};

// False when the curve has no ICC form.
bool curve_tag(io::ByteWriter& w, const Trc& curve) {
  struct Visit {
    io::ByteWriter& w;
    bool operator()(const Trc::Linear&) const { return para_tag(w, LINEAR_PARAMS); }
    bool operator()(const Trc::Srgb&) const { return para_tag(w, SRGB_PARAMS); }
    bool operator()(const Trc::Gamma& g) const { return para_tag(w, std::span<const float>(&g.exponent, 1)); }
    bool operator()(const Trc::Rec709&) const { return para_tag(w, REC709_PARAMS); }
    bool operator()(const Trc::Parametric& p) const { return para_tag(w, p.params); }
    bool operator()(const Trc::Table& t) const {
      w.text("curv");
      w.fill(0, 4);
      w.u32(static_cast<std::uint32_t>(t.samples.size()));
      for (std::uint16_t s : t.samples) w.u16(s);
      return true;
    }
  };
  return std::visit(Visit{w}, curve.curve);
}

// One en-US record of ASCII text as UTF-16 big-endian.
void mluc_tag(io::ByteWriter& w, std::string_view text) {
  w.text("mluc");
  w.fill(0, 4);
  w.u32(1);
  w.u32(12);
  w.text("enUS");
  w.u32(static_cast<std::uint32_t>(2 * text.size()));
  w.u32(28);
  for (char c : text) w.u16(static_cast<unsigned char>(c));
}

}  // namespace

std::optional<IccInfo> parse(io::Bytes bytes) {
  return internal::guarded_optional([&] { return parse_unguarded(bytes); });
}

std::optional<raster::PixelList<raster::Rgb>> cms_to_linear_rec2020(io::Bytes profile_bytes,
                                                                    std::span<const float> samples,
                                                                    std::size_t channels) {
  return internal::guarded_optional([&]() -> std::optional<raster::PixelList<raster::Rgb>> {
    lcms::Context context;
    const lcms::Profile profile = lcms::open(context, profile_bytes);
    if (!profile) return std::nullopt;
    const std::uint32_t space = lcms::data_space(profile);
    if (channels == 0 || lcms::channels_of(space) != channels) return std::nullopt;
    const lcms::Profile working = lcms::linear_rec2020(context);
    const lcms::Transform transform = lcms::transform(context, profile, lcms::float_layout(space), working,
                                                      TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC);
    if (!transform) return std::nullopt;
    const std::size_t pixels = samples.size() / channels;
    // Every pixel is written when the pass succeeds; nothing is returned otherwise.
    auto out = raster::PixelList<raster::Rgb>::uninitialized(pixels);
    const bool ok = space == lcms::CMYK_DATA
                        ? lcms::transform_scaled_chunks(context, transform, samples.data(), channels, ENGINE_INK_SCALE,
                                                        out.data(), sizeof(raster::Rgb), pixels, TRANSFORM_CHUNK_PIXELS)
                        : lcms::transform_chunks(context, transform, samples.data(), channels * sizeof(float),
                                                 out.data(), sizeof(raster::Rgb), pixels, TRANSFORM_CHUNK_PIXELS);
    if (!ok) return std::nullopt;
    return out;
  });
}

std::vector<std::uint8_t> write_matrix_trc(const color::RgbSpace& space, const Trc& curve) {
  const color::Mat3 chad = color::bradford(space.white, color::D50_WHITE);
  const color::Mat3 m = color::Mat3::mul(chad, space.to_xyz());
  const std::string description =
      curve.is_identity() ? std::string(space.name) + " (linear)" : std::string(space.name);

  io::ByteWriter w;
  w.fill(0, 4);  // size, filled in at the end
  w.fill(0, 4);  // preferred CMM
  w.u32(0x04400000);
  w.text("mntr");
  w.text("RGB ");
  w.text("XYZ ");
  w.fill(0, 12);  // no creation date: the bytes are reproducible
  w.text("acsp");
  w.fill(0, 4 + 4 + 4 + 4 + 8);  // platform, flags, manufacturer, model, attributes
  w.u32(0);                    // perceptual
  s15(w, D50_X);
  s15(w, D50_Y);
  s15(w, D50_Z);
  w.fill(0, 4 + 16 + 28);  // creator, profile ID, reserved
  w.u32(TAG_COUNT);
  const std::size_t table_at = w.bytes.size();
  w.fill(0, 12 * TAG_COUNT);

  std::size_t index = 0;
  auto begin_tag = [&](std::string_view signature) {
    w.align(4);
    const std::size_t entry = table_at + 12 * index++;
    std::copy(signature.begin(), signature.end(), w.bytes.begin() + static_cast<std::ptrdiff_t>(entry));
    w.patch(entry + 4, w.bytes.size(), 4);
    return entry;
  };
  auto end_tag = [&](std::size_t entry) {
    w.patch_length(entry + 8, 4, io::load_be<std::uint32_t>(w.bytes, entry + 4));
  };

  const char* colorants[3] = {"rXYZ", "gXYZ", "bXYZ"};
  for (int c = 0; c < 3; ++c) {
    const std::size_t entry = begin_tag(colorants[c]);
    xyz_tag(w, m.at(0, c), m.at(1, c), m.at(2, c));
    end_tag(entry);
  }
  {
    const std::size_t entry = begin_tag("chad");
    w.text("sf32");
    w.fill(0, 4);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) s15(w, chad.at(r, c));
    end_tag(entry);
  }
  for (const char* signature : {"rTRC", "gTRC", "bTRC"}) {
    const std::size_t entry = begin_tag(signature);
    if (!curve_tag(w, curve)) return {};
    end_tag(entry);
  }
  {
    const std::size_t entry = begin_tag("wtpt");
    xyz_tag(w, D50_X, D50_Y, D50_Z);
    end_tag(entry);
  }
  {
    const std::size_t entry = begin_tag("desc");
    mluc_tag(w, description);
    end_tag(entry);
  }
  {
    const std::size_t entry = begin_tag("cprt");
    mluc_tag(w, "No copyright, use freely");
    end_tag(entry);
  }
  w.align(4);
  w.patch_length(0, 4, 0);
  return std::move(w.bytes);
}

std::vector<std::uint8_t> write_named(NamedSpace space) { return write_matrix_trc(rgb_space(space), named_curve(space)); }

}  // namespace osprane::codecs::icc
