#include "codecs/jpeg_par.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/contract.h"
#include "base/parallel.h"
#include "codecs/internal/jpeg_blocks.h"
#include "codecs/internal/jpeg_entropy.h"
#include "io/byte_writer.h"

namespace osprane::codecs::jpeg_par {

namespace {

// ITU-T T.81 Annex K, Tables K.1 and K.2, natural order.
constexpr std::array<std::uint16_t, 64> BASE_LUMA = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<std::uint16_t, 64> BASE_CHROMA = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// √2·cos(iπ/16), rounded to single precision.
constexpr std::array<float, 8> AAN_SCALE = {1.0f,         1.387039845f, 1.306562965f, 1.175875602f,
                                            1.0f,         0.785694958f, 0.541196100f, 0.275899379f};

// The 1-D AAN DCT of eight independent lanes: in[k * 8 + lane] holds sample
// k of lane `lane`, out[k * 8 + lane] its coefficient k (scaled). Written
// lane-wise so the compiler can run the lanes as vectors; every lane keeps
// the scalar operation order.
void dct_lanes(const float* in, float* out) {
  for (int l = 0; l < 8; ++l) {
    const float x0 = in[0 * 8 + l], x1 = in[1 * 8 + l], x2 = in[2 * 8 + l], x3 = in[3 * 8 + l];
    const float x4 = in[4 * 8 + l], x5 = in[5 * 8 + l], x6 = in[6 * 8 + l], x7 = in[7 * 8 + l];
    const float t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6;
    const float t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4, t4 = x3 - x4;
    const float t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    out[0 * 8 + l] = t10 + t11;
    out[4 * 8 + l] = t10 - t11;
    const float z1 = (t12 + t13) * 0.707106781f;
    out[2 * 8 + l] = t13 + z1;
    out[6 * 8 + l] = t13 - z1;
    const float p = t4 + t5, q = t5 + t6, r = t6 + t7;
    const float z5 = (p - r) * 0.382683433f;
    const float z2 = p * 0.541196100f + z5;
    const float z4 = r * 1.306562965f + z5;
    const float z3 = q * 0.707106781f;
    const float z11 = t7 + z3, z13 = t7 - z3;
    out[5 * 8 + l] = z13 + z2;
    out[3 * 8 + l] = z13 - z2;
    out[1 * 8 + l] = z11 + z4;
    out[7 * 8 + l] = z11 - z4;
  }
}

void transpose(const float* in, float* out) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[c * 8 + r] = in[r * 8 + c];
}

// The level-shifted colour transform; every product and sum rounded to
// single precision in this grouping (no fused multiply-add anywhere).
float luma(float r, float g, float b) { return ((r * 0.299f + g * 0.587f) + b * 0.114f) + -128.0f; }
float chroma_b(float r, float g, float b) { return (r * -0.168736f + g * -0.331264f) + b * 0.5f; }
float chroma_r(float r, float g, float b) { return (r * 0.5f + g * -0.418688f) + b * -0.081312f; }

Plane new_plane(std::uint32_t width, std::uint32_t height) {
  return Plane{raster::PixelList<float>::uninitialized(std::size_t{width} * height), width, height};
}

struct BandResult {
  std::vector<Token> tokens;
  Frequencies counts{};
};

// Colour conversion of the luma rows y0.. of a band (and the full-size
// chroma rows in 4:4:4) into its planes.
void convert_rows(const std::uint8_t* src, std::uint32_t width, std::uint8_t channels, bool sub, std::uint32_t y0,
                  std::array<Plane, 3>& planes) {
  const bool colour = channels != 1;
  for (std::uint32_t r = 0; r < planes[0].height; ++r) {
    const std::uint8_t* row = src + std::size_t{y0 + r} * width * channels;
    float* py = planes[0].samples.data() + std::size_t{r} * width;
    if (!colour) {
      for (std::uint32_t x = 0; x < width; ++x) py[x] = static_cast<float>(row[x]) - 128.0f;
      continue;
    }
    if (sub) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t{x} * channels;
        py[x] = luma(p[0], p[1], p[2]);
      }
      continue;
    }
    float* pcb = planes[1].samples.data() + std::size_t{r} * width;
    float* pcr = planes[2].samples.data() + std::size_t{r} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + std::size_t{x} * channels;
      const float red = p[0], green = p[1], blue = p[2];
      py[x] = luma(red, green, blue);
      pcb[x] = chroma_b(red, green, blue);
      pcr[x] = chroma_r(red, green, blue);
    }
  }
}

// 4:2:0 chroma rows cy0.. from the average colour of each 2 × 2 cell (the
// last row and column average a pixel with itself), never from averaged
// per-pixel chroma.
void average_chroma(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                    std::uint32_t cy0, Plane& cb, Plane& cr) {
  const std::uint32_t cw = cb.width;
  for (std::uint32_t r = 0; r < cb.height; ++r) {
    const std::size_t y = cy0 + r;
    const std::size_t y0 = 2 * y, y1 = std::min<std::size_t>(2 * y + 1, height - 1);
    const std::uint8_t* top = src + y0 * width * channels;
    const std::uint8_t* bottom = src + y1 * width * channels;
    float* pcb = cb.samples.data() + std::size_t{r} * cw;
    float* pcr = cr.samples.data() + std::size_t{r} * cw;
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::size_t c0 = std::size_t{2 * x} * channels;
      const std::size_t c1 = std::size_t{std::min(2 * x + 1, width - 1)} * channels;
      float avg[3];
      for (int k = 0; k < 3; ++k) {
        avg[k] = (((static_cast<float>(top[c0 + k]) + static_cast<float>(top[c1 + k])) +
                   static_cast<float>(bottom[c0 + k])) +
                  static_cast<float>(bottom[c1 + k])) *
                 0.25f;
      }
      pcb[x] = chroma_b(avg[0], avg[1], avg[2]);
      pcr[x] = chroma_r(avg[0], avg[1], avg[2]);
    }
  }
}

// The band's MCUs in order, from its planes (block rows counted from the
// band's first row); the DC predictors start at 0 in every band.
void tokenize_band(const std::array<Plane, 3>& planes, const BandLayout& lay, std::uint32_t mcu_rows, bool colour,
                   const std::array<Divisors, 2>& div, BandResult& result) {
  const std::size_t blocks_per_mcu = colour ? lay.hs * lay.vs + 2 : 1;
  result.tokens.reserve(std::size_t{mcu_rows} * lay.mcu_cols * blocks_per_mcu * 12);
  std::array<std::int32_t, 3> predictor{};
  for (std::uint32_t row = 0; row < mcu_rows; ++row) {
    for (std::uint32_t col = 0; col < lay.mcu_cols; ++col) {
      for (std::uint32_t i = 0; i < lay.vs; ++i) {
        for (std::uint32_t j = 0; j < lay.hs; ++j) {
          const auto c = fdct_quant(planes[0].block(lay.hs * col + j, lay.vs * row + i), div[0]);
          tokenize_block(c, predictor[0], false, result.tokens, result.counts);
        }
      }
      if (colour) {
        for (int k = 1; k <= 2; ++k) {
          const auto c = fdct_quant(planes[k].block(col, row), div[1]);
          tokenize_block(c, predictor[k], true, result.tokens, result.counts);
        }
      }
    }
  }
}

void put16(std::vector<std::uint8_t>& out, std::size_t v) { io::append_uint(out, v, 2, io::ByteOrder::Big); }

void dqt(std::vector<std::uint8_t>& out, std::uint8_t id, const QuantTable& table) {
  out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, id});
  for (int k = 0; k < 64; ++k) out.push_back(table[ZIGZAG[k]]);
}

}  // namespace

std::array<QuantTable, 2> quant_tables(std::uint8_t quality) {
  const int q = std::clamp<int>(quality, 1, 100);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<QuantTable, 2> tables{};
  const std::array<const std::array<std::uint16_t, 64>*, 2> bases = {&BASE_LUMA, &BASE_CHROMA};
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 64; ++k) {
      const int v = (*bases[t])[k] * scale;
      tables[t][k] = static_cast<std::uint8_t>(v < 50 ? 1 : std::min((v + 50) / 100, 255));
    }
  }
  return tables;
}

Divisors divisors(const QuantTable& table) {
  Divisors d{};
  for (int k = 0; k < 64; ++k) {
    const float product = ((static_cast<float>(table[k]) * AAN_SCALE[k / 8]) * AAN_SCALE[k % 8]) * 8.0f;
    d[k] = 1.0f / product;
  }
  return d;
}

BandLayout band_layout(std::uint32_t width, std::uint32_t height, bool subsampled) {
  BandLayout l;
  l.hs = l.vs = subsampled ? 2 : 1;
  l.mcu_cols = (width + 8 * l.hs - 1) / (8 * l.hs);
  l.mcu_rows = (height + 8 * l.vs - 1) / (8 * l.vs);
  l.rows_per_band = l.mcu_rows < 64 ? 1 : std::min(l.mcu_rows / 64, std::max(1u, 65535u / l.mcu_cols));
  l.bands = (l.mcu_rows + l.rows_per_band - 1) / l.rows_per_band;
  return l;
}

Block Plane::block(std::uint32_t bx, std::uint32_t by) const {
  Block b;
  const std::uint32_t x0 = 8 * bx, y0 = 8 * by;
  const float* data = samples.data();
  if (x0 + 8 <= width && y0 + 8 <= height) {
    for (std::uint32_t r = 0; r < 8; ++r) std::copy_n(data + std::size_t{y0 + r} * width + x0, 8, b.data() + r * 8);
    return b;
  }
  for (std::uint32_t r = 0; r < 8; ++r) {
    const std::uint32_t y = std::min(y0 + r, height - 1);
    const float* row = data + std::size_t{y} * width;
    for (std::uint32_t c = 0; c < 8; ++c) b[r * 8 + c] = row[std::min(x0 + c, width - 1)];
  }
  return b;
}

Coefficients fdct_quant(const Block& block, const Divisors& divisors) {
  alignas(32) float a[64];
  alignas(32) float b[64];
  // Rows: lanes are the block's rows, so the input is transposed first;
  // the result holds row r's coefficient k at [k * 8 + r].
  transpose(block.data(), a);
  dct_lanes(a, b);
  // Columns: lanes are the columns; transposing back puts row k's
  // horizontal coefficient c at [k * 8 + c].
  transpose(b, a);
  dct_lanes(a, b);
  Coefficients out;
  for (int k = 0; k < 64; ++k) {
    const float x = b[k] * divisors[k];
    // Half away from zero: 0.49999997 is the largest float below 0.5. The
    // sum is saturated first and then truncated by the conversion, which
    // gives the same as truncating first (the bounds are whole numbers) and
    // lets the loop run as vectors without a call per coefficient.
    float sum = x + std::copysign(0.49999997f, x);
    sum = sum < -32768.0f ? -32768.0f : (sum > 32767.0f ? 32767.0f : sum);
    out[k] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum));
  }
  return out;
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t channels, std::uint8_t quality, bool subsample,
                                 std::span<const Segment> segments) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535) base::contract_fail("jpeg_par: bad dimensions");
  if (channels != 1 && channels != 3 && channels != 4) base::contract_fail("jpeg_par: bad channel count");
  if (pixels.size() < std::size_t{width} * height * channels) base::contract_fail("jpeg_par: pixel buffer too short");
  for (const Segment& s : segments)
    if (s.payload.size() > 65533) base::contract_fail("jpeg_par: segment payload too long");

  const bool colour = channels != 1;
  const bool sub = colour && subsample;
  const BandLayout lay = band_layout(width, height, sub);
  const auto quant = quant_tables(quality);
  const std::array<Divisors, 2> div = {divisors(quant[0]), divisors(quant[1])};

  // Each band converts its own rows into band-sized planes, transforms and
  // tokenises them: the samples never exist for the whole image at once, so
  // the memory touched stays small. Every sample is computed by the same
  // arithmetic wherever it is computed, so the bytes do not depend on how
  // the bands are spread over threads.
  const std::uint32_t chroma_width = sub ? (width + 1) / 2 : width;
  const std::uint32_t chroma_height = sub ? (height + 1) / 2 : height;
  const std::uint32_t band_luma_rows = 8 * lay.vs * lay.rows_per_band;
  const std::uint32_t band_chroma_rows = 8 * lay.rows_per_band;
  std::vector<BandResult> bands(lay.bands);
  base::parallel_ranges(lay.bands, [&](std::size_t begin, std::size_t end) {
    // Planes reused by the bands of this range.
    std::array<Plane, 3> planes = {new_plane(width, band_luma_rows), Plane{}, Plane{}};
    if (colour) {
      planes[1] = new_plane(chroma_width, band_chroma_rows);
      planes[2] = new_plane(chroma_width, band_chroma_rows);
    }
    for (std::size_t band = begin; band < end; ++band) {
      const std::uint32_t row_begin = static_cast<std::uint32_t>(band) * lay.rows_per_band;
      const std::uint32_t row_end = std::min(row_begin + lay.rows_per_band, lay.mcu_rows);
      const std::uint32_t y0 = row_begin * 8 * lay.vs;
      planes[0].height = std::min(height - y0, band_luma_rows);
      convert_rows(pixels.data(), width, channels, sub, y0, planes);
      if (sub) {
        const std::uint32_t cy0 = row_begin * 8;
        planes[1].height = planes[2].height = std::min(chroma_height - cy0, band_chroma_rows);
        average_chroma(pixels.data(), width, height, channels, cy0, planes[1], planes[2]);
      } else if (colour) {
        planes[1].height = planes[2].height = planes[0].height;
      }
      tokenize_band(planes, lay, row_end - row_begin, colour, div, bands[band]);
    }
  });

  Frequencies merged{};
  for (const BandResult& band : bands) {
    for (int t = 0; t < TABLES; ++t) {
      for (int s = 0; s < 256; ++s) {
        const std::uint64_t sum = merged[t][s] + band.counts[t][s];
        merged[t][s] = sum < merged[t][s] ? ~std::uint64_t{0} : sum;
      }
    }
  }
  std::vector<HuffmanTable> tables;
  for (int t = 0; t < (colour ? 4 : 2); ++t) tables.push_back(optimal_table(merged[t]));
  const Huff huff = Huff::build(tables);

  // Entropy coding, one task per band.
  std::vector<std::vector<std::uint8_t>> streams(lay.bands);
  base::parallel_ranges(lay.bands, [&](std::size_t begin, std::size_t end) {
    for (std::size_t band = begin; band < end; ++band) {
      streams[band] = write_band(bands[band].tokens, huff);
      std::vector<Token>().swap(bands[band].tokens);
    }
  });
  bands.clear();

  std::size_t total = 4096;
  for (const auto& s : streams) total += s.size() + 2;
  for (const Segment& s : segments) total += s.payload.size() + 4;
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), {0xFF, 0xD8});
  const bool has_app0 = std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xE0; });
  if (!has_app0) {
    out.insert(out.end(), {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01,
                           0x00, 0x00});
  }
  for (const Segment& s : segments) {
    out.push_back(0xFF);
    out.push_back(s.marker);
    put16(out, s.payload.size() + 2);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  dqt(out, 0, quant[0]);
  if (colour) dqt(out, 1, quant[1]);
  if (colour) {
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    put16(out, height);
    put16(out, width);
    out.insert(out.end(), {0x03, 0x01, static_cast<std::uint8_t>(lay.hs * 16 + lay.vs), 0x00, 0x02, 0x11, 0x01, 0x03,
                           0x11, 0x01});
  } else {
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08});
    put16(out, height);
    put16(out, width);
    out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
  }
  dht(out, 0x00, tables[0]);
  dht(out, 0x10, tables[1]);
  if (colour) {
    dht(out, 0x01, tables[2]);
    dht(out, 0x11, tables[3]);
  }
  if (lay.bands > 1) {
    out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04});
    put16(out, lay.restart_interval());
  }
  if (colour)
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  else
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  for (std::size_t b = 0; b < streams.size(); ++b) {
    out.insert(out.end(), streams[b].begin(), streams[b].end());
    std::vector<std::uint8_t>().swap(streams[b]);
    if (b + 1 < streams.size()) {
      out.push_back(0xFF);
      out.push_back(static_cast<std::uint8_t>(0xD0 + b % 8));
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace osprane::codecs::jpeg_par
