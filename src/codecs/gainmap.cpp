#include "codecs/gainmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/format.h"
#include "base/numbers.h"
#include "codecs/encode_jpeg.h"
#include "codecs/internal/be_bytes.h"
#include "codecs/jpeg_markers.h"
#include "codecs/jpeg_par.h"

namespace osprane::codecs::gainmap {

namespace {

constexpr std::string_view RDF_NS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view HDRGM_NS = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr std::string_view APDI_NS = "http://ns.apple.com/pixeldatainfo/1.0/";
constexpr std::string_view APPLE_GAIN_NS = "http://ns.apple.com/HDRGainMap/1.0/";
constexpr std::string_view APPLE_TONE_NS = "http://ns.apple.com/HDRToneMap/1.0/";
constexpr std::string_view APPLE_GAIN_MAP_TYPE = "urn:com:apple:photo:2020:aux:hdrgainmap";
constexpr std::string_view CONTAINER_NS = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view ITEM_NS = "http://ns.google.com/photos/1.0/container/item/";
constexpr std::string_view ISO_ID{"urn:iso:std:iso:ts:21496:-1\0", 28};
constexpr std::string_view MPF_ID{"MPF\0", 4};
constexpr std::string_view PACKET_TAIL = "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
// Apple's pixel formats: 'L008' (one channel) and '444f' (three).
constexpr std::uint32_t FORMAT_ONE_CHANNEL = 1278226488;
constexpr std::uint32_t FORMAT_THREE_CHANNELS = 875836518;
constexpr std::uint32_t MAX_JPEG_SIDE = 65535;

std::string packet_head() {
  return std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") +
         std::string(RDF_NS) + "\">";
}

void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  base::require(io::fits(out.size(), at, 4), "gain map: patch outside the file");
  io::store_uint(out.data() + at, v, 4, io::ByteOrder::Big);
}

constexpr std::uint32_t ISO_DENOMINATOR = 1000000;

std::uint32_t unsigned_numerator(float value) {
  const double scaled = static_cast<double>(value) * ISO_DENOMINATOR;
  if (std::isnan(scaled)) return 0;
  return base::round_to<std::uint32_t>(scaled);
}

std::uint32_t signed_numerator(float value) {
  const double scaled = static_cast<double>(value) * ISO_DENOMINATOR;
  if (std::isnan(scaled)) return 0;
  return static_cast<std::uint32_t>(base::round_to<std::int32_t>(scaled));
}

bool uniform(const std::array<float, 3>& t) { return t[0] == t[1] && t[1] == t[2]; }

struct Triplet {
  std::string_view name;
  const std::array<float, 3>* values;
};

std::array<Triplet, 5> triplets(const GainMapMeta& m) {
  return {Triplet{"GainMapMin", &m.gain_map_min}, Triplet{"GainMapMax", &m.gain_map_max},
          Triplet{"Gamma", &m.gamma}, Triplet{"OffsetSDR", &m.offset_sdr}, Triplet{"OffsetHDR", &m.offset_hdr}};
}

}  // namespace

std::string num(float value) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-0") return "0";
  return s;
}

bool GainMapMeta::is_valid() const {
  const auto finite = [](const std::array<float, 3>& t) {
    return std::all_of(t.begin(), t.end(), [](float v) { return std::isfinite(v); });
  };
  if (!std::isfinite(hdr_capacity_min) || !std::isfinite(hdr_capacity_max)) return false;
  if (!finite(gain_map_min) || !finite(gain_map_max) || !finite(gamma) || !finite(offset_sdr) || !finite(offset_hdr))
    return false;
  for (int c = 0; c < 3; ++c) {
    if (!(gamma[c] > 0)) return false;
    if (!(gain_map_max[c] >= gain_map_min[c])) return false;
  }
  return hdr_capacity_max > hdr_capacity_min;
}

std::string GainMapMeta::to_gain_map_xmp() const {
  std::string x = packet_head();
  x += "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"" + std::string(HDRGM_NS) + "\" hdrgm:Version=\"1.0\"";
  x += " hdrgm:HDRCapacityMin=\"" + num(hdr_capacity_min) + "\"";
  x += " hdrgm:HDRCapacityMax=\"" + num(hdr_capacity_max) + "\"";
  x += " hdrgm:BaseRenditionIsHDR=\"False\"";
  const auto as_attribute = [&](const Triplet& t) { return !multichannel || uniform(*t.values); };
  for (const Triplet& t : triplets(*this))
    if (as_attribute(t)) x += " hdrgm:" + std::string(t.name) + "=\"" + num((*t.values)[0]) + "\"";
  x += ">";
  for (const Triplet& t : triplets(*this)) {
    if (as_attribute(t)) continue;
    x += "<hdrgm:" + std::string(t.name) + "><rdf:Seq>";
    for (float v : *t.values) x += "<rdf:li>" + num(v) + "</rdf:li>";
    x += "</rdf:Seq></hdrgm:" + std::string(t.name) + ">";
  }
  x += "</rdf:Description>";

  x += "<rdf:Description rdf:about=\"\" xmlns:apdi=\"" + std::string(APDI_NS) + "\" xmlns:HDRGainMap=\"" +
       std::string(APPLE_GAIN_NS) + "\" xmlns:HDRToneMap=\"" + std::string(APPLE_TONE_NS) + "\">";
  x += "<apdi:AuxiliaryImageType>" + std::string(APPLE_GAIN_MAP_TYPE) + "</apdi:AuxiliaryImageType>";
  const std::string format = std::to_string(multichannel ? FORMAT_THREE_CHANNELS : FORMAT_ONE_CHANNEL);
  x += "<apdi:NativeFormat>" + format + "</apdi:NativeFormat><apdi:StoredFormat>" + format + "</apdi:StoredFormat>";
  x += "<HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>";
  x += "<HDRGainMap:HDRGainMapHeadroom>" + num(std::exp2(hdr_capacity_max)) + "</HDRGainMap:HDRGainMapHeadroom>";
  x += "<HDRToneMap:AlternateHeadroom>" + num(hdr_capacity_max) + "</HDRToneMap:AlternateHeadroom>";
  x += "<HDRToneMap:ChannelMetadata><rdf:Seq>";
  for (int c = 0; c < (multichannel ? 3 : 1); ++c) {
    x += "<rdf:li rdf:parseType=\"Resource\">";
    x += "<HDRToneMap:GainMapMin>" + num(gain_map_min[c]) + "</HDRToneMap:GainMapMin>";
    x += "<HDRToneMap:GainMapMax>" + num(gain_map_max[c]) + "</HDRToneMap:GainMapMax>";
    x += "<HDRToneMap:Gamma>" + num(gamma[c]) + "</HDRToneMap:Gamma>";
    x += "<HDRToneMap:BaseOffset>" + num(offset_sdr[c]) + "</HDRToneMap:BaseOffset>";
    x += "<HDRToneMap:AlternateOffset>" + num(offset_hdr[c]) + "</HDRToneMap:AlternateOffset>";
    x += "</rdf:li>";
  }
  x += "</rdf:Seq></HDRToneMap:ChannelMetadata>";
  x += "<HDRToneMap:BaseHeadroom>" + num(hdr_capacity_min) + "</HDRToneMap:BaseHeadroom>";
  x += "<HDRToneMap:BaseColorIsWorkingColor>True</HDRToneMap:BaseColorIsWorkingColor>"
       "<HDRToneMap:Version>1</HDRToneMap:Version>";
  x += "</rdf:Description>";
  x += PACKET_TAIL;
  return x;
}

std::vector<std::uint8_t> GainMapMeta::to_iso() const {
  std::vector<std::uint8_t> out(ISO_ID.begin(), ISO_ID.end());
  put_u16(out, 0);  // minimum version
  put_u16(out, 0);  // writer version
  out.push_back(static_cast<std::uint8_t>((multichannel ? 0x80 : 0) | (use_base_color_space ? 0x40 : 0)));
  const auto rational = [&](std::uint32_t numerator) {
    put_u32(out, numerator);
    put_u32(out, ISO_DENOMINATOR);
  };
  rational(unsigned_numerator(std::max(hdr_capacity_min, 0.0f)));
  rational(unsigned_numerator(hdr_capacity_max));
  for (int c = 0; c < (multichannel ? 3 : 1); ++c) {
    rational(signed_numerator(gain_map_min[c]));
    rational(signed_numerator(gain_map_max[c]));
    rational(unsigned_numerator(std::max(gamma[c], 0.0f)));
    rational(signed_numerator(offset_sdr[c]));
    rational(signed_numerator(offset_hdr[c]));
  }
  return out;
}

std::expected<GainMap, Error> compute(std::span<const float> sdr, std::span<const float> hdr, std::size_t width,
                                      std::size_t height, const std::array<float, 3>& luma,
                                      const GainMapParams& params) {
  const auto pixels = base::checked_mul(width, height);
  if (!pixels || !base::checked_mul(*pixels, std::size_t{3})) return encode_failure("gain map: image too large");
  if (*pixels == 0 || sdr.size() / 3 < *pixels || hdr.size() / 3 < *pixels)
    return encode_failure("gain map: SDR and HDR renditions must match the image size");
  const auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  if ((params.scale != 1 && params.scale != 2 && params.scale != 4) || !positive(params.gamma) ||
      !positive(params.offset))
    return encode_failure("gain map: scale must be 1, 2 or 4, gamma and offset positive");

  const std::size_t s = params.scale;
  const std::size_t gw = (width + s - 1) / s, gh = (height + s - 1) / s;
  const int channels = params.multichannel ? 3 : 1;
  if (gw > std::numeric_limits<std::uint32_t>::max() || gh > std::numeric_limits<std::uint32_t>::max())
    return encode_failure("gain map: image too large");
  std::vector<float> gains(gw * gh * channels, 0.0f);
  std::array<float, 3> lowest, highest;
  lowest.fill(std::numeric_limits<float>::max());
  highest.fill(-std::numeric_limits<float>::max());
  const float offset = params.offset;
  // Negative and NaN light counts as none.
  const auto light = [](float v) { return v > 0 ? v : 0.0f; };
  for (std::size_t gy = 0; gy < gh; ++gy) {
    for (std::size_t gx = 0; gx < gw; ++gx) {
      std::array<float, 3> sum{};
      std::size_t count = 0;
      for (std::size_t y = gy * s; y < std::min((gy + 1) * s, height); ++y) {
        for (std::size_t x = gx * s; x < std::min((gx + 1) * s, width); ++x) {
          const float* a = sdr.data() + 3 * (y * width + x);
          const float* b = hdr.data() + 3 * (y * width + x);
          if (params.multichannel) {
            for (int c = 0; c < 3; ++c) sum[c] += std::log2((light(b[c]) + offset) / (light(a[c]) + offset));
          } else {
            const float ys = (luma[0] * a[0] + luma[1] * a[1]) + luma[2] * a[2];
            const float yh = (luma[0] * b[0] + luma[1] * b[1]) + luma[2] * b[2];
            sum[0] += std::log2((light(yh) + offset) / (light(ys) + offset));
          }
          ++count;
        }
      }
      for (int c = 0; c < channels; ++c) {
        float mean = sum[c] / static_cast<float>(count);
        if (!std::isfinite(mean)) mean = 0;
        gains[(gy * gw + gx) * channels + c] = mean;
        lowest[c] = std::min(lowest[c], mean);
        highest[c] = std::max(highest[c], mean);
      }
    }
  }

  GainMap out;
  GainMapMeta& m = out.meta;
  m.hdr_capacity_min = 0;
  for (int c = 0; c < channels; ++c) {
    m.gain_map_min[c] = std::min(lowest[c], 0.0f);
    m.gain_map_max[c] = std::max(highest[c], m.gain_map_min[c] + 0.0001f);
  }
  if (!params.multichannel) {
    m.gain_map_min[1] = m.gain_map_min[2] = m.gain_map_min[0];
    m.gain_map_max[1] = m.gain_map_max[2] = m.gain_map_max[0];
  }
  m.hdr_capacity_max = std::max({m.gain_map_max[0], m.gain_map_max[1], m.gain_map_max[2], 0.001f});
  m.gamma.fill(params.gamma);
  m.offset_sdr.fill(params.offset);
  m.offset_hdr.fill(params.offset);
  m.multichannel = params.multichannel;
  m.use_base_color_space = true;

  // Readers recover the normalised gain as value^gamma, so the map stores
  // the normalised gain to the power 1/gamma.
  const float inverse_gamma = 1.0f / params.gamma;
  out.image = {std::vector<std::uint8_t>(gains.size()), static_cast<std::uint32_t>(gw), static_cast<std::uint32_t>(gh),
               static_cast<std::uint8_t>(channels)};
  for (std::size_t i = 0; i < gains.size(); ++i) {
    const int c = static_cast<int>(i % channels);
    float x = (gains[i] - m.gain_map_min[c]) / (m.gain_map_max[c] - m.gain_map_min[c]);
    x = std::clamp(x, 0.0f, 1.0f);
    const float y = (inverse_gamma == 1.0f ? x : std::pow(x, inverse_gamma)) * 255.0f;
    const float rounded = std::trunc(y + std::copysign(0.49999997f, y));
    out.image.data[i] = static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
  }
  return out;
}

std::vector<std::uint8_t> mpf_placeholder() {
  std::vector<std::uint8_t> p(MPF_ID.begin(), MPF_ID.end());
  p.insert(p.end(), {'M', 'M', 0x00, 0x2A});
  put_u32(p, 8);  // first directory, counted from the byte-order mark
  put_u16(p, 3);
  put_u16(p, 0xB000);  // MP format version
  put_u16(p, 7);
  put_u32(p, 4);
  p.insert(p.end(), {'0', '1', '0', '0'});
  put_u16(p, 0xB001);  // number of images
  put_u16(p, 4);
  put_u32(p, 1);
  put_u32(p, 2);
  put_u16(p, 0xB002);  // MP entries
  put_u16(p, 7);
  put_u32(p, 32);
  put_u32(p, 50);
  put_u32(p, 0);  // no next directory
  // Entry 1: representative baseline primary; entry 2: the gain map.
  p.insert(p.end(), {0x20, 0x03, 0x00, 0x00});
  put_u32(p, 0);
  put_u32(p, 0);
  put_u32(p, 0);
  p.insert(p.end(), {0x00, 0x05, 0x00, 0x00});
  put_u32(p, 0);
  put_u32(p, 0);
  put_u32(p, 0);
  return p;
}

std::string merge_xmp(const std::optional<std::string_view>& existing, std::string_view description) {
  constexpr std::string_view CLOSE = "</rdf:RDF>";
  if (existing) {
    const auto at = existing->rfind(CLOSE);
    if (at != std::string_view::npos) {
      std::string out(existing->substr(0, at));
      out += description;
      out += existing->substr(at);
      return out;
    }
  }
  return packet_head() + std::string(description) + std::string(PACKET_TAIL);
}

std::expected<std::vector<std::uint8_t>, Error> encode_jpeg(const EncodeImage& base, const GainMapImage& gain,
                                                            const GainMapMeta& meta, std::uint8_t quality,
                                                            std::uint8_t chroma, const EncodeMetadata& metadata) {
  if (!base.samples.is_u8()) return encode_failure("gain map JPEG needs an 8-bit base image");
  if ((base.channels != 3 && base.channels != 4) || base.samples.size() < base.sample_count())
    return encode_failure("gain map JPEG needs an RGB base image");
  if (base.width < 1 || base.width > MAX_JPEG_SIDE || base.height < 1 || base.height > MAX_JPEG_SIDE)
    return encode_failure("JPEG dimensions are limited to 65535");
  if ((gain.channels != 1 && gain.channels != 3) || gain.width == 0 || gain.height == 0 ||
      gain.data.size() < std::uint64_t{gain.width} * gain.height * gain.channels)
    return encode_failure("gain map image is malformed");
  // The map is written by the same encoder, so it has the same size limit.
  if (gain.width > MAX_JPEG_SIDE || gain.height > MAX_JPEG_SIDE) return encode_failure("gain map image is malformed");
  if (!meta.is_valid() || meta.multichannel != (gain.channels == 3))
    return encode_failure("gain map metadata doesn't match the map");

  const std::string map_xmp = meta.to_gain_map_xmp();
  auto map_xmp_payload =
      encode::xmp_segment(std::span(reinterpret_cast<const std::uint8_t*>(map_xmp.data()), map_xmp.size()));
  if (!map_xmp_payload) return std::unexpected(map_xmp_payload.error());
  const std::vector<jpeg_par::Segment> map_segments = {{0xE1, std::move(*map_xmp_payload)}, {0xE2, meta.to_iso()}};
  const std::vector<std::uint8_t> map_jpeg =
      jpeg_par::encode(gain.data, gain.width, gain.height, gain.channels, quality, false, map_segments);
  const std::size_t g = map_jpeg.size();

  const std::string description =
      "<rdf:Description rdf:about=\"\" xmlns:Container=\"" + std::string(CONTAINER_NS) + "\" xmlns:Item=\"" +
      std::string(ITEM_NS) + "\" xmlns:hdrgm=\"" + std::string(HDRGM_NS) +
      "\" hdrgm:Version=\"1.0\"><Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
      "Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\">"
      "<Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
      std::to_string(g) + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>";
  std::optional<std::string_view> existing;
  if (metadata.xmp) existing = std::string_view(reinterpret_cast<const char*>(metadata.xmp->data()), metadata.xmp->size());
  const std::string merged = merge_xmp(existing, description);
  EncodeMetadata primary_metadata = metadata;
  primary_metadata.xmp = std::span(reinterpret_cast<const std::uint8_t*>(merged.data()), merged.size());
  auto segments = encode::jpeg_app_segments(primary_metadata);
  if (!segments) return std::unexpected(segments.error());
  std::vector<std::uint8_t> version_only(ISO_ID.begin(), ISO_ID.end());
  version_only.insert(version_only.end(), 4, 0);
  segments->push_back({0xE2, std::move(version_only)});
  segments->push_back({0xE2, mpf_placeholder()});

  const auto pixels = base.samples.u8().first(base.sample_count());
  std::vector<std::uint8_t> file = jpeg_par::encode(pixels, base.width, base.height, base.channels, quality,
                                                    chroma != static_cast<std::uint8_t>(JpegSubsampling::S444),
                                                    *segments);
  const std::size_t p = file.size();
  const auto markers = jpeg::parse_markers(file);
  if (!markers) return encode_failure("gain map JPEG: primary image unreadable");
  if (!markers->mpf) return encode_failure("gain map JPEG: MPF segment missing");
  const std::size_t m = markers->mpf_offset;
  constexpr std::size_t MAX32 = std::numeric_limits<std::uint32_t>::max();
  if (p > MAX32 || g > MAX32 || p - m > MAX32) return encode_failure("gain map JPEG larger than 4 GiB");
  if (m + 78 > p) return encode_failure("gain map JPEG: truncated MPF segment");
  patch32(file, m + 54, static_cast<std::uint32_t>(p));
  patch32(file, m + 58, 0);
  patch32(file, m + 70, static_cast<std::uint32_t>(g));
  patch32(file, m + 74, static_cast<std::uint32_t>(p - m));
  file.insert(file.end(), map_jpeg.begin(), map_jpeg.end());
  return file;
}

}  // namespace osprane::codecs::gainmap
