// AV1 video encoding over rav1e: RGBA frames to BT.709 limited-range 4:2:0,
// packets to container samples, and the codec configuration record.
#include <algorithm>
#include <cmath>
#include "base/format.h"
#include <thread>

#include "base/contract.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "codecs/internal/rav1e_handles.h"
#include "codecs/internal/video_boxes.h"
#include "codecs/video.h"
#include "io/byte_cursor.h"

namespace osprane::codecs::video {
namespace {

// Size and rate limits of the encoder.
constexpr std::uint32_t kMaxEncodedDimension = 8192;
constexpr std::uint32_t kMinDimension = 16;
constexpr int kMaxKeyFrameInterval = 120;

// OBU types the container samples leave out, and the one the configuration
// record carries.
constexpr std::uint8_t kObuSequenceHeader = 1;
constexpr std::uint8_t kObuTemporalDelimiter = 2;
constexpr std::uint8_t kObuPadding = 15;

Error av1_error(std::string_view text) { return Error::encode(base::format("video: AV1: {}", text)); }

// Rounds half away from zero the way the quantizer and planes are defined:
// add just under one half with the value's sign, then truncate.
float round_away(float v) { return std::trunc(v + std::copysign(0.49999997f, v)); }

std::uint8_t to_u8(float v) {
  const float r = round_away(v);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

// The tile count: the available parallelism within 2 to 16, or 4 unknown.
int tile_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return static_cast<int>(std::clamp(n, 2u, 16u));
}

}  // namespace

std::uint8_t av1_quantizer(std::uint8_t quality) {
  const float q = static_cast<float>(std::clamp<std::uint8_t>(quality, 1, 100)) / 100.0f;
  float x;
  if (q >= 0.82f)
    x = (1.0f - q) * 2.6f;
  else if (q > 0.25f)
    x = q * -0.5f + 0.875f;
  else
    x = 1.0f - q;
  return to_u8(x * 255.0f);
}

std::uint8_t av1_speed(std::uint8_t speed) { return std::clamp<std::uint8_t>(speed, 1, 10); }

Result<Yuv420> yuv420(std::span<const std::uint8_t> rgba, std::uint32_t stride, std::uint32_t width,
                      std::uint32_t height) {
  const auto pixels = base::checked_mul<std::uint64_t>(stride, height);
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 || stride < width || !pixels ||
      rgba.size() / 4 < *pixels)
    return std::unexpected(video_failure("frame size"));
  const std::size_t w = width, h = height, s = stride;
  Yuv420 out;
  out.y.resize(w * h);
  out.u.resize((w / 2) * (h / 2));
  out.v.resize((w / 2) * (h / 2));
  const std::uint8_t* src = rgba.data();

  base::par_rows(std::span<std::uint8_t>(out.y), w, [&](std::size_t y, std::span<std::uint8_t> row) {
    const std::uint8_t* p = src + y * s * 4;
    for (std::size_t x = 0; x < w; ++x, p += 4) {
      const float r = p[0], g = p[1], b = p[2];
      row[x] = to_u8(((0.7152f * g + 0.2126f * r) + 0.0722f * b) * 0.85882354f + 16.0f);
    }
  });

  const std::size_t cw = w / 2;
  base::parallel_ranges(h / 2, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      const std::uint8_t* top = src + 2 * j * s * 4;
      const std::uint8_t* bottom = top + s * 4;
      for (std::size_t i = 0; i < cw; ++i) {
        float avg[3];
        for (int c = 0; c < 3; ++c) {
          const std::size_t a = 8 * i + static_cast<std::size_t>(c);
          avg[c] = ((static_cast<float>(top[a]) * 0.25f + static_cast<float>(top[a + 4]) * 0.25f) +
                    static_cast<float>(bottom[a]) * 0.25f) +
                   static_cast<float>(bottom[a + 4]) * 0.25f;
        }
        const float yb = (0.2126f * avg[0] + 0.7152f * avg[1]) + 0.0722f * avg[2];
        out.u[j * cw + i] = to_u8((avg[2] - yb) / 1.8556f * 0.87843138f + 128.0f);
        out.v[j * cw + i] = to_u8((avg[0] - yb) / 1.5748f * 0.87843138f + 128.0f);
      }
    }
  });
  return out;
}

Result<std::vector<Obu>> obus(std::span<const std::uint8_t> packet) {
  std::vector<Obu> out;
  io::ByteCursor cursor(packet);
  while (!cursor.at_end()) {
    const std::size_t start = cursor.pos();
    const std::uint8_t header = *cursor.u8();
    if (header & 0x80) return std::unexpected(video_failure("OBU forbidden bit set"));
    const std::uint8_t type = static_cast<std::uint8_t>((header >> 3) & 0x0F);
    const std::size_t header_size = (header & 0x04) ? 2 : 1;
    std::size_t end = packet.size();
    if (header & 0x02) {
      if (!cursor.seek(start + header_size)) return std::unexpected(video_failure("truncated OBU size"));
      std::uint64_t size = 0;
      for (int i = 0;; ++i) {
        auto byte = cursor.u8();
        if (!byte) return std::unexpected(video_failure("truncated OBU size"));
        size |= std::uint64_t{*byte & 0x7Fu} << (7 * i);
        if (!(*byte & 0x80)) break;
        if (i == 7) return std::unexpected(video_failure("OBU size longer than 8 bytes"));
      }
      if (!cursor.fits(cursor.pos(), size)) return std::unexpected(video_failure("OBU runs past the end of the packet"));
      end = static_cast<std::size_t>(cursor.pos() + size);
    }
    if (header_size > end - start) return std::unexpected(video_failure("truncated OBU header"));
    out.push_back({type, start, end});
    (void)cursor.seek(end);
  }
  return out;
}

Result<SampleData> to_sample_data(std::span<const std::uint8_t> packet) {
  auto list = obus(packet);
  if (!list) return std::unexpected(list.error());
  SampleData out;
  out.bytes.reserve(packet.size());
  for (const Obu& obu : *list) {
    if (obu.type == kObuTemporalDelimiter || obu.type == kObuPadding) continue;
    if (obu.start > obu.end || obu.end > packet.size()) continue;
    const auto bytes = packet.subspan(obu.start, obu.end - obu.start);
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    if (obu.type == kObuSequenceHeader && !out.sequence_header)
      out.sequence_header.emplace(bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<std::uint8_t> av1_config(std::span<const std::uint8_t> sequence_header) {
  // Version 1; main profile, level 31 (no level constraint); 8-bit 4:2:0
  // with unknown chroma sample position; no presentation delay.
  std::vector<std::uint8_t> out = {0x81, 0x1F, 0x0C, 0x00};
  out.insert(out.end(), sequence_header.begin(), sequence_header.end());
  return out;
}

struct Av1Encoder::State {
  Rav1eContext ctx;
  std::vector<std::uint64_t> durations;
  std::optional<std::vector<std::uint8_t>> sequence_header;
  std::uint32_t requested_width = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool flushing = false;
};

Av1Encoder::Av1Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Av1Encoder::Av1Encoder(Av1Encoder&&) noexcept = default;
Av1Encoder& Av1Encoder::operator=(Av1Encoder&&) noexcept = default;
Av1Encoder::~Av1Encoder() = default;

std::uint32_t Av1Encoder::width() const { return state_->width; }
std::uint32_t Av1Encoder::height() const { return state_->height; }

Result<Av1Encoder> Av1Encoder::create(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                      std::uint8_t quality, std::uint8_t speed) {
  const std::uint32_t even_w = width & ~1u, even_h = height & ~1u;
  if (even_w > kMaxEncodedDimension || even_h > kMaxEncodedDimension || width < kMinDimension ||
      height < kMinDimension || fps < 1 || fps > kMaxFps)
    return std::unexpected(video_failure("unsupported video size or frame rate"));

  Rav1eConfig cfg(rav1e_config_default());
  if (!cfg) return std::unexpected(av1_error("no configuration"));
  const int quantizer = av1_quantizer(quality);
  // The speed preset first: the settings after it override its defaults.
  const std::pair<const char*, int> settings[] = {
      {"speed", av1_speed(speed)},
      {"width", static_cast<int>(even_w)},
      {"height", static_cast<int>(even_h)},
      {"quantizer", quantizer},
      {"min_quantizer", quantizer},
      {"min_key_frame_interval", 1},
      {"key_frame_interval", kMaxKeyFrameInterval},
      {"tiles", tile_count()},
  };
  for (auto [key, value] : settings)
    if (rav1e_config_parse_int(cfg.get(), key, value) < 0)
      return std::unexpected(av1_error(base::format("invalid {} {}", key, value)));
  if (rav1e_config_parse(cfg.get(), "low_latency", "true") < 0)
    return std::unexpected(av1_error("invalid low_latency"));
  rav1e_config_set_time_base(cfg.get(), RaRational{1, fps});
  if (rav1e_config_set_pixel_format(cfg.get(), 8, RA_CHROMA_SAMPLING_CS420, RA_CHROMA_SAMPLE_POSITION_UNKNOWN,
                                    RA_PIXEL_RANGE_LIMITED) < 0)
    return std::unexpected(av1_error("invalid pixel format"));
  if (rav1e_config_set_color_description(cfg.get(), RA_MATRIX_COEFFICIENTS_BT709, RA_COLOR_PRIMARIES_BT709,
                                         RA_TRANSFER_CHARACTERISTICS_BT709) < 0)
    return std::unexpected(av1_error("invalid colour description"));

  auto state = std::make_unique<State>();
  state->ctx.reset(rav1e_context_new(cfg.get()));
  if (!state->ctx) return std::unexpected(av1_error("invalid configuration"));
  state->requested_width = width;
  state->width = even_w;
  state->height = even_h;
  return Av1Encoder(std::move(state));
}

Result<std::vector<Sample>> Av1Encoder::push(std::span<const std::uint8_t> rgba, std::uint64_t duration,
                                             bool keyframe) {
  State& s = *state_;
  base::require(!s.flushing, "Av1Encoder::push after finish");
  // An odd requested width keeps its own row length; the last column is
  // cropped away rather than read into the next row.
  auto planes = yuv420(rgba, s.requested_width, s.width, s.height);
  if (!planes) return std::unexpected(planes.error());
  Rav1eFrame frame(rav1e_frame_new(s.ctx.get()));
  if (!frame) return std::unexpected(av1_error("no frame"));
  const std::ptrdiff_t w = s.width;
  rav1e_frame_fill_plane(frame.get(), 0, planes->y.data(), planes->y.size(), w, 1);
  rav1e_frame_fill_plane(frame.get(), 1, planes->u.data(), planes->u.size(), w / 2, 1);
  rav1e_frame_fill_plane(frame.get(), 2, planes->v.data(), planes->v.size(), w / 2, 1);
  if (keyframe) rav1e_frame_set_type(frame.get(), RA_FRAME_TYPE_OVERRIDE_KEY);
  const RaEncoderStatus status = rav1e_send_frame(s.ctx.get(), frame.get());
  if (status != RA_ENCODER_STATUS_SUCCESS) return std::unexpected(av1_error(rav1e_status_to_str(status)));
  s.durations.push_back(std::max<std::uint64_t>(duration, 1));
  return drain();
}

Result<std::vector<Sample>> Av1Encoder::finish() {
  State& s = *state_;
  if (!s.flushing) {
    s.flushing = true;
    (void)rav1e_send_frame(s.ctx.get(), nullptr);
  }
  return drain();
}

std::optional<std::vector<std::uint8_t>> Av1Encoder::config_record() const {
  if (!state_->sequence_header) return std::nullopt;
  return av1_config(*state_->sequence_header);
}

Result<std::vector<Sample>> Av1Encoder::drain() {
  State& s = *state_;
  std::vector<Sample> out;
  for (;;) {
    RaPacket* raw = nullptr;
    const RaEncoderStatus status = rav1e_receive_packet(s.ctx.get(), &raw);
    Rav1ePacket packet(raw);
    if (status == RA_ENCODER_STATUS_SUCCESS && packet) {
      auto data = to_sample_data({packet->data, packet->len});
      if (!data) return std::unexpected(data.error());
      if (!s.sequence_header && data->sequence_header) s.sequence_header = std::move(data->sequence_header);
      Sample sample;
      sample.data = std::move(data->bytes);
      sample.duration = packet->input_frameno < s.durations.size() ? s.durations[packet->input_frameno] : 1;
      sample.keyframe = packet->frame_type == RA_FRAME_TYPE_KEY;
      out.push_back(std::move(sample));
      continue;
    }
    if (status == RA_ENCODER_STATUS_ENCODED) continue;
    if (status == RA_ENCODER_STATUS_NEED_MORE_DATA || status == RA_ENCODER_STATUS_LIMIT_REACHED) return out;
    return std::unexpected(av1_error(rav1e_status_to_str(status)));
  }
}

}  // namespace osprane::codecs::video
