#include "raw/codecs/jxl.h"

#include <jxl/decode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "color/spaces.h"

namespace osprane::raw::jxl {
namespace {

// The decoder may allocate 16 bytes per output sample plus 64 KiB; a grey
// tile may need 32 more bytes per pixel (lossy grey is coded in three
// channels internally).
constexpr std::uint64_t kBytesPerSample = 16;
constexpr std::uint64_t kBaseBytes = 65536;
constexpr std::uint64_t kGreyBytesPerPixel = 32;

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::string dims(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "\u00D7" + std::to_string(h); }

RawError corrupt(const std::string& message) { return RawError::corrupt("JPEG XL tile: " + message); }

// Counts what the decoder allocates through it and refuses what would pass
// the limit. The limit may be raised while the decoder lives.
struct MemoryBudget {
  std::atomic<std::uint64_t> limit{0};
  std::atomic<std::uint64_t> used{0};

  // Each block carries its size in a header that keeps the alignment of
  // malloc.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);

  static void* alloc(void* opaque, std::size_t size) {
    auto* budget = static_cast<MemoryBudget*>(opaque);
    const std::uint64_t before = budget->used.fetch_add(size);
    if (sat_add(before, size) > budget->limit.load() || size > std::numeric_limits<std::size_t>::max() - kHeader) {
      budget->used.fetch_sub(size);
      return nullptr;
    }
    void* block = std::malloc(size + kHeader);
    if (!block) {
      budget->used.fetch_sub(size);
      return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return static_cast<unsigned char*>(block) + kHeader;
  }
  static void free(void* opaque, void* address) {
    if (!address) return;
    void* block = static_cast<unsigned char*>(address) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    static_cast<MemoryBudget*>(opaque)->used.fetch_sub(size);
    std::free(block);
  }
};

struct DecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

ColourEncoding colour_encoding_of(const JxlColorEncoding& e) {
  ColourEncoding out;
  switch (e.color_space) {
    case JXL_COLOR_SPACE_RGB: out.space = ColourEncoding::Space::Rgb; break;
    case JXL_COLOR_SPACE_GRAY: out.space = ColourEncoding::Space::Grey; break;
    case JXL_COLOR_SPACE_XYB: out.space = ColourEncoding::Space::Xyb; break;
    default: out.space = ColourEncoding::Space::Unknown; break;
  }
  out.white_d65 = e.white_point == JXL_WHITE_POINT_D65;
  switch (e.primaries) {
    case JXL_PRIMARIES_SRGB: out.primaries = ColourEncoding::Primaries::Srgb; break;
    case JXL_PRIMARIES_CUSTOM: out.primaries = ColourEncoding::Primaries::Custom; break;
    case JXL_PRIMARIES_2100: out.primaries = ColourEncoding::Primaries::Bt2100; break;
    case JXL_PRIMARIES_P3: out.primaries = ColourEncoding::Primaries::P3; break;
    default: out.primaries = ColourEncoding::Primaries::Other; break;
  }
  // The decoder gives the stored millionths as doubles.
  const double* xy[] = {e.primaries_red_xy, e.primaries_green_xy, e.primaries_blue_xy};
  for (int i = 0; i < 6; ++i) {
    out.custom[i] = static_cast<std::int32_t>(std::llround(std::clamp(xy[i / 2][i % 2] * 1e6, -2e9, 2e9)));
  }
  out.linear = e.transfer_function == JXL_TRANSFER_FUNCTION_LINEAR;
  return out;
}

// One opened tile: the decoder past its headers, with the output decided.
class Tile {
 public:
  static RawResult<Tile> open(std::span<const std::uint8_t> bytes, const TileSpec& spec);

  // Renders the first frame into `out` (clipped size, see decode).
  RawResult<void> render(ChunkPx& out);

 private:
  Tile(const TileSpec& spec) : spec_(spec), budget_(std::make_unique<MemoryBudget>()) {}

  TileSpec spec_;
  std::unique_ptr<MemoryBudget> budget_;  // outlives the decoder that refers to it
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder_;
  JxlBasicInfo info_{};
  float scale_ = 0;
  OutputChoice output_;
};

RawResult<Tile> Tile::open(std::span<const std::uint8_t> bytes, const TileSpec& spec) {
  if (spec.channels != 1 && spec.channels != 3) {
    return std::unexpected(
        RawError::unsupported("JPEG XL with " + std::to_string(spec.channels) + " samples per pixel"));
  }
  if (spec.floating ? spec.bits != 16 : (spec.bits < 8 || spec.bits > 16)) {
    return std::unexpected(RawError::unsupported("JPEG XL with " + std::to_string(spec.bits) + "-bit " +
                                                 (spec.floating ? "float" : "integer") + " samples"));
  }

  Tile tile(spec);
  // The limit starts from the part of the chunk inside the image; a tile
  // coded at its full declared size gets the declared size once its header
  // shows it.
  auto limit_for = [&](std::uint64_t w, std::uint64_t h) {
    return sat_add(sat_mul(sat_mul(sat_mul(w, h), spec.channels), kBytesPerSample), kBaseBytes);
  };
  tile.budget_->limit = limit_for(spec.clipped_width, spec.clipped_height);
  const JxlMemoryManager manager{tile.budget_.get(), &MemoryBudget::alloc, &MemoryBudget::free};
  tile.decoder_.reset(JxlDecoderCreate(&manager));
  JxlDecoder* dec = tile.decoder_.get();
  if (!dec) return std::unexpected(corrupt("the decoder cannot start within its memory limit"));
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                         JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    return std::unexpected(corrupt("the decoder refuses the input"));
  }
  JxlDecoderCloseInput(dec);

  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_ERROR) return std::unexpected(corrupt("the codestream cannot be read"));
    if (status == JXL_DEC_NEED_MORE_INPUT || status == JXL_DEC_SUCCESS) {
      return std::unexpected(corrupt("the codestream ends before its first frame"));
    }
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo& info = tile.info_;
      if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
        return std::unexpected(corrupt("the image header cannot be read"));
      }
      const bool transposed = info.orientation >= JXL_ORIENT_TRANSPOSE;
      const std::uint32_t w = transposed ? info.ysize : info.xsize;
      const std::uint32_t h = transposed ? info.xsize : info.ysize;
      const bool full = w == spec.width && h == spec.height;
      if (!full && !(w == spec.clipped_width && h == spec.clipped_height)) {
        return std::unexpected(RawError::corrupt("JPEG XL tile is " + dims(w, h) + ", expected " +
                                                 dims(spec.width, spec.height) + " (or " +
                                                 dims(spec.clipped_width, spec.clipped_height) +
                                                 " at the image edge)"));
      }
      if (full) tile.budget_->limit = limit_for(spec.width, spec.height);
      if (spec.channels == 1) {
        tile.budget_->limit = sat_add(tile.budget_->limit.load(), sat_mul(sat_mul(w, h), kGreyBytesPerPixel));
      }
      // libjxl 0.7 allocates its image planes outside the memory manager;
      // the planes the header announces (one float per pixel and channel,
      // extra channels included) must fit the limit all the same.
      const std::uint64_t planes = std::uint64_t{info.num_color_channels} + info.num_extra_channels;
      if (sat_mul(sat_mul(sat_mul(w, h), planes), sizeof(float)) > tile.budget_->limit.load()) {
        return std::unexpected(corrupt("the image's channels exceed the memory limit"));
      }
      if (info.orientation != JXL_ORIENT_IDENTITY) {
        return std::unexpected(RawError::corrupt("JPEG XL tile with a non-identity orientation"));
      }
      if (info.num_color_channels != spec.channels) {
        return std::unexpected(RawError::corrupt("JPEG XL tile has " + std::to_string(info.num_color_channels) +
                                                 " colour planes, the IFD " + std::to_string(spec.channels) +
                                                 " samples per pixel"));
      }
      const bool coded_float = info.exponent_bits_per_sample > 0;
      const bool sample_type_ok =
          coded_float ? spec.floating : (!spec.floating && info.bits_per_sample >= 1 && info.bits_per_sample <= 16);
      if (!sample_type_ok) {
        return std::unexpected(RawError::corrupt("JPEG XL tile sample type " + std::to_string(info.bits_per_sample) +
                                                 "-bit " + (coded_float ? "float" : "integer") +
                                                 " does not match the IFD"));
      }
      tile.scale_ = coded_float ? 0.0f : static_cast<float>((std::uint32_t{1} << info.bits_per_sample) - 1);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      JxlColorEncoding encoded{};
      ColourEncoding encoding;
      if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoded) ==
          JXL_DEC_SUCCESS) {
        encoding = colour_encoding_of(encoded);
      } else {
        encoding.icc = true;
      }
      const bool xyb = !tile.info_.uses_original_profile;
      auto output = output_for(xyb, encoding, tile.info_.num_color_channels, tile.info_.intensity_target);
      if (!output) return std::unexpected(output.error());
      tile.output_ = *output;
      if (tile.output_.colour != OutputColour::AsCoded) {
        JxlColorEncoding linear_srgb{};
        linear_srgb.color_space = JXL_COLOR_SPACE_RGB;
        linear_srgb.white_point = JXL_WHITE_POINT_D65;
        linear_srgb.primaries = JXL_PRIMARIES_SRGB;
        linear_srgb.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
        linear_srgb.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
        if (JxlDecoderSetPreferredColorProfile(dec, &linear_srgb) != JXL_DEC_SUCCESS) {
          return std::unexpected(corrupt("the decoder cannot render linear sRGB"));
        }
      }
    } else if (status == JXL_DEC_FRAME) {
      return tile;
    }
  }
}

struct RenderTarget {
  const TileSpec* spec;
  const OutputChoice* output;
  float scale;
  unsigned planes;  // channels per rendered pixel
  ChunkPx* out;
};

// Takes one run of rendered pixels and stores the part inside the clipped
// chunk.
void store_run(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels) {
  const auto& t = *static_cast<const RenderTarget*>(opaque);
  const TileSpec& spec = *t.spec;
  if (y >= spec.clipped_height || x >= spec.clipped_width) return;
  const std::size_t n = std::min<std::size_t>(count, spec.clipped_width - x);
  const auto* in = static_cast<const float*>(pixels);
  const unsigned channels = spec.channels;
  const std::size_t base = (y * spec.clipped_width + x) * channels;
  for (std::size_t i = 0; i < n; ++i) {
    float v[3];
    const float* px = in + i * t.planes;
    if (t.output->colour == OutputColour::Matrix) {
      const auto& m = t.output->matrix;
      for (int k = 0; k < 3; ++k) v[k] = m[k][0] * px[0] + m[k][1] * px[1] + m[k][2] * px[2];
    } else {
      for (unsigned k = 0; k < channels; ++k) v[k] = px[k];
    }
    if (F32Samples* f = t.out->f32()) {
      for (unsigned k = 0; k < channels; ++k) (*f)[base + i * channels + k] = v[k];
    } else {
      U16Samples& u = *t.out->u16();
      for (unsigned k = 0; k < channels; ++k) {
        const float s = std::round(v[k] * t.scale);
        u[base + i * channels + k] = static_cast<std::uint16_t>(s >= 65535.0f ? 65535.0f : (s > 0.0f ? s : 0.0f));
      }
    }
  }
}

RawResult<void> Tile::render(ChunkPx& out) {
  JxlDecoder* dec = decoder_.get();
  const JxlPixelFormat format{info_.num_color_channels, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
  RenderTarget target{&spec_, &output_, scale_, info_.num_color_channels, &out};
  const std::uint32_t l = info_.xsize, m = info_.ysize, n = info_.num_color_channels;
  if (!(n >= spec_.channels && m <= spec_.height && l <= spec_.width && m > 0 && l > 0)) {
    return std::unexpected(corrupt("rendered " + dims(l, m) + "\u00D7" + std::to_string(n) + ", expected " +
                                   dims(spec_.width, spec_.height) + "\u00D7" + std::to_string(spec_.channels)));
  }
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      if (JxlDecoderSetImageOutCallback(dec, &format, &store_run, &target) != JXL_DEC_SUCCESS) {
        return std::unexpected(corrupt("the decoder refuses the output format"));
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      return {};
    } else if (status == JXL_DEC_ERROR) {
      return std::unexpected(corrupt("the frame cannot be rendered"));
    } else if (status == JXL_DEC_NEED_MORE_INPUT || status == JXL_DEC_SUCCESS) {
      return std::unexpected(corrupt("no complete frame"));
    }
  }
}

}  // namespace

RawResult<OutputChoice> output_for(bool xyb, const ColourEncoding& encoding, unsigned colour_planes,
                                                 float intensity_target) {
  if (!xyb) return OutputChoice{};
  auto refuse = [](const char* reason) {
    return std::unexpected(RawError::unsupported(std::string("lossy JPEG XL tile with ") + reason));
  };
  if (colour_planes != 3) return refuse("a single colour plane");
  if (encoding.icc) return refuse("an ICC profile instead of a colour encoding");
  if (encoding.space != ColourEncoding::Space::Rgb || !encoding.linear) {
    return refuse("a declared encoding that is not linear RGB");
  }
  if (!encoding.white_d65) return refuse("a white point other than D65");
  if (intensity_target > 255.0f) return refuse("an intensity target above 255 nits");

  color::RgbSpace tile_space = color::SRGB;
  switch (encoding.primaries) {
    case ColourEncoding::Primaries::Srgb: return OutputChoice{OutputColour::LinearSrgb, {}};
    case ColourEncoding::Primaries::Custom: {
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = static_cast<double>(static_cast<float>(encoding.custom[i]) / 1e6f);
      if (!(v[1] > 0 && v[3] > 0 && v[5] > 0)) return refuse("invalid primaries");
      tile_space.red = {v[0], v[1]};
      tile_space.green = {v[2], v[3]};
      tile_space.blue = {v[4], v[5]};
      break;
    }
    case ColourEncoding::Primaries::Bt2100: tile_space = color::REC2020; break;
    case ColourEncoding::Primaries::P3: tile_space = color::DISPLAY_P3; break;
    case ColourEncoding::Primaries::Other: return refuse("invalid primaries");
  }
  tile_space.white = color::D65_WHITE;
  const color::Mat3 tile_to_xyz = tile_space.to_xyz();
  const double det = tile_to_xyz.determinant();
  if (!std::isfinite(det) || det == 0.0) return refuse("degenerate primaries");
  const color::Mat3 m = color::Mat3::mul(tile_to_xyz.inverse_or_identity(), color::SRGB.to_xyz());
  OutputChoice choice{OutputColour::Matrix, m.to_f32()};
  for (const auto& row : choice.matrix) {
    for (float x : row) {
      if (!std::isfinite(x)) return refuse("degenerate primaries");
    }
  }
  return choice;
}

RawResult<void> check(std::span<const std::uint8_t> bytes, const TileSpec& spec) {
  auto tile = Tile::open(bytes, spec);
  if (!tile) return std::unexpected(tile.error());
  return {};
}

RawResult<ChunkPx> decode(std::span<const std::uint8_t> bytes, const TileSpec& spec) {
  auto tile = Tile::open(bytes, spec);
  if (!tile) return std::unexpected(tile.error());
  const std::size_t count = std::size_t{spec.clipped_width} * spec.clipped_height * spec.channels;
  ChunkPx out = spec.floating ? ChunkPx(F32Samples(count)) : ChunkPx(U16Samples(count));
  if (auto rendered = tile->render(out); !rendered) return std::unexpected(rendered.error());
  return out;
}

}  // namespace osprane::raw::jxl
