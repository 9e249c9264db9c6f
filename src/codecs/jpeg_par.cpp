#include "codecs/jpeg_par.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

typedef float DctLanes __attribute__((vector_size(16)));
typedef std::int32_t DctInts __attribute__((vector_size(16)));
typedef std::int16_t DctShorts __attribute__((vector_size(8)));

[[gnu::always_inline]] inline DctLanes load_lanes(const float* p) {
  DctLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
DctLanes splat_lanes(float v) { return DctLanes{v, v, v, v}; }
DctInts splat_ints(std::int32_t v) { return DctInts{v, v, v, v}; }

// The 1-D AAN DCT of four independent lanes: x[k] holds sample k of every
// lane and becomes its coefficient k (scaled). Lane arithmetic rounds
// exactly as the scalar operations in this order would (no fused
// multiply-add), so a coefficient does not depend on its lane.
[[gnu::always_inline]] inline void dct_lanes(DctLanes* x) {
  const DctLanes t0 = x[0] + x[7], t7 = x[0] - x[7], t1 = x[1] + x[6], t6 = x[1] - x[6];
  const DctLanes t2 = x[2] + x[5], t5 = x[2] - x[5], t3 = x[3] + x[4], t4 = x[3] - x[4];
  const DctLanes t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  x[0] = t10 + t11;
  x[4] = t10 - t11;
  const DctLanes z1 = (t12 + t13) * splat_lanes(0.707106781f);
  x[2] = t13 + z1;
  x[6] = t13 - z1;
  const DctLanes p = t4 + t5, q = t5 + t6, r = t6 + t7;
  const DctLanes z5 = (p - r) * splat_lanes(0.382683433f);
  const DctLanes z2 = p * splat_lanes(0.541196100f) + z5;
  const DctLanes z4 = r * splat_lanes(1.306562965f) + z5;
  const DctLanes z3 = q * splat_lanes(0.707106781f);
  const DctLanes z11 = t7 + z3, z13 = t7 - z3;
  x[5] = z13 + z2;
  x[3] = z13 - z2;
  x[1] = z11 + z4;
  x[7] = z11 - z4;
}

// out[j] lane i = in[i] lane j for a 4 × 4 tile.
[[gnu::always_inline]] inline void transpose4(DctLanes a, DctLanes b, DctLanes c, DctLanes d, DctLanes* out) {
  const DctLanes ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const DctLanes cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const DctLanes ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const DctLanes cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// An 8 × 8 tile held as two halves of four lanes: lo[k] and hi[k] are
// lanes 0-3 and 4-7 of line k. Transposing makes lane j of line k into
// lane k of line j.
struct Tile {
  DctLanes lo[8], hi[8];
};

[[gnu::always_inline]] inline Tile transposed(const Tile& t) {
  Tile out;
  transpose4(t.lo[0], t.lo[1], t.lo[2], t.lo[3], out.lo);
  transpose4(t.lo[4], t.lo[5], t.lo[6], t.lo[7], out.hi);
  transpose4(t.hi[0], t.hi[1], t.hi[2], t.hi[3], out.lo + 4);
  transpose4(t.hi[4], t.hi[5], t.hi[6], t.hi[7], out.hi + 4);
  return out;
}

// The level-shifted colour transform, every product and sum rounded to
// single precision in this grouping (no fused multiply-add anywhere):
//   Y  = ((r × 0.299 + g × 0.587) + b × 0.114) − 128
//   Cb = (r × −0.168736 + g × −0.331264) + b × 0.5
//   Cr = (r × 0.5 + g × −0.418688) + b × −0.081312
// The products of the colour transform looked up rather than multiplied:
// each entry is the very product the formulas above round, so a sum of
// looked-up terms in the same order is the same single-precision value.
// The 4:2:0 tables are indexed by the sum of a 2 × 2 cell's four samples,
// whose quarter is exact.
struct ColourTables {
  static constexpr int CELL = 4 * 255 + 1;
  std::array<std::array<float, 256>, 9> pixel{};  // Y, Cb, Cr × r, g, b
  std::array<std::array<float, CELL>, 6> cell{};  // Cb, Cr × r, g, b
};

// Filled by a plain function rather than a constructor: clang's clones of
// convert_band call the complete-object constructor it never emits, and
// the library does not link.
ColourTables make_colour_tables() {
  ColourTables t{};
  constexpr std::array<float, 9> weights = {0.299f,  0.587f,     0.114f, -0.168736f, -0.331264f,
                                            0.5f,    0.5f,       -0.418688f, -0.081312f};
  for (int w = 0; w < 9; ++w)
    for (int v = 0; v < 256; ++v) t.pixel[w][v] = static_cast<float>(v) * weights[w];
  for (int w = 0; w < 6; ++w)
    for (int v = 0; v < ColourTables::CELL; ++v) t.cell[w][v] = (static_cast<float>(v) * 0.25f) * weights[w + 3];
  return t;
}

const ColourTables& colour_tables() {
  static const ColourTables tables = make_colour_tables();
  return tables;
}

// A band's level-shifted samples, padded to whole MCUs by repeating the
// last column and row, so every block is read in place.
struct BandPlanes {
  std::uint32_t stride[3] = {};
  std::unique_ptr<float[]> plane[3];
  std::size_t room[3] = {};

  // Planes this large are given back after the bands that needed them
  // rather than kept by the worker for the next image.
  static constexpr std::size_t KEEP = std::size_t{1} << 20;
  void trim() {
    for (int k = 0; k < 3; ++k) {
      if (room[k] > KEEP) {
        plane[k].reset();
        room[k] = 0;
      }
    }
  }

  void prepare(int k, std::uint32_t width, std::uint32_t rows) {
    stride[k] = width;
    const std::size_t need = std::size_t{width} * rows;
    if (room[k] < need) {
      plane[k] = std::make_unique_for_overwrite<float[]>(need);
      room[k] = need;
    }
  }
};

// Repeats the last of the `used` samples of a row up to the padded width.
void pad_row(float* row, std::uint32_t used, std::uint32_t padded) {
  std::fill(row + used, row + padded, row[used - 1]);
}

// Fills the band's planes from image rows y0.. (luma; and chroma at full
// size in 4:4:4, or from the average colour of each 2 × 2 cell in 4:2:0 —
// never from averaged per-pixel chroma — where the last row and column
// average a pixel with itself).
//
// This and the transform are also built for AVX2 processors, picked at load
// time; that build has no fused multiply-add either, so both give the same
// values.
[[gnu::target_clones("avx2", "default")]] void convert_band(const std::uint8_t* src, std::uint32_t width,
                                                            std::uint32_t height, std::uint8_t channels, bool sub,
                                                            const BandLayout& lay, std::uint32_t y0,
                                                            BandPlanes& planes) {
  const ColourTables& t = colour_tables();
  const bool colour = channels != 1;
  const std::size_t src_stride = std::size_t{width} * channels;
  const std::uint32_t rows = 8 * lay.vs * lay.rows_per_band;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t y = std::min(y0 + r, height - 1);
    const std::uint8_t* row = src + y * src_stride;
    float* py = planes.plane[0].get() + std::size_t{r} * planes.stride[0];
    if (!colour) {
      for (std::uint32_t x = 0; x < width; ++x) py[x] = static_cast<float>(row[x]) - 128.0f;
    } else if (sub) {
      const float* tr = t.pixel[0].data();
      const float* tg = t.pixel[1].data();
      const float* tb = t.pixel[2].data();
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t{x} * channels;
        py[x] = ((tr[p[0]] + tg[p[1]]) + tb[p[2]]) + -128.0f;
      }
    } else {
      float* pcb = planes.plane[1].get() + std::size_t{r} * planes.stride[1];
      float* pcr = planes.plane[2].get() + std::size_t{r} * planes.stride[2];
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + std::size_t{x} * channels;
        py[x] = ((t.pixel[0][p[0]] + t.pixel[1][p[1]]) + t.pixel[2][p[2]]) + -128.0f;
        pcb[x] = (t.pixel[3][p[0]] + t.pixel[4][p[1]]) + t.pixel[5][p[2]];
        pcr[x] = (t.pixel[6][p[0]] + t.pixel[7][p[1]]) + t.pixel[8][p[2]];
      }
      pad_row(pcb, width, planes.stride[1]);
      pad_row(pcr, width, planes.stride[2]);
    }
    pad_row(py, width, planes.stride[0]);
  }
  if (!sub) return;
  const std::uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const std::uint32_t pairs = width / 2;
  const std::uint32_t cy0 = y0 / 2;
  for (std::uint32_t r = 0; r < 8 * lay.rows_per_band; ++r) {
    const std::size_t cy = std::min(cy0 + r, ch - 1);
    const std::uint8_t* top = src + 2 * cy * src_stride;
    const std::uint8_t* bottom = src + std::min<std::size_t>(2 * cy + 1, height - 1) * src_stride;
    float* pcb = planes.plane[1].get() + std::size_t{r} * planes.stride[1];
    float* pcr = planes.plane[2].get() + std::size_t{r} * planes.stride[2];
    const auto put = [&](std::uint32_t x, int sr, int sg, int sb) {
      pcb[x] = (t.cell[0][sr] + t.cell[1][sg]) + t.cell[2][sb];
      pcr[x] = (t.cell[3][sr] + t.cell[4][sg]) + t.cell[5][sb];
    };
    for (std::uint32_t x = 0; x < pairs; ++x) {
      const std::uint8_t* a = top + std::size_t{2 * x} * channels;
      const std::uint8_t* b = bottom + std::size_t{2 * x} * channels;
      put(x, a[0] + a[channels] + b[0] + b[channels], a[1] + a[channels + 1] + b[1] + b[channels + 1],
          a[2] + a[channels + 2] + b[2] + b[channels + 2]);
    }
    if (cw > pairs) {
      const std::uint8_t* a = top + std::size_t{2 * pairs} * channels;
      const std::uint8_t* b = bottom + std::size_t{2 * pairs} * channels;
      put(pairs, 2 * (a[0] + b[0]), 2 * (a[1] + b[1]), 2 * (a[2] + b[2]));
    }
    pad_row(pcb, cw, planes.stride[1]);
    pad_row(pcr, cw, planes.stride[2]);
  }
}

// One band's tokens (in room for the most its blocks can give, of which
// only the pages it fills are touched) and counts.
struct BandResult {
  std::unique_ptr<Token[]> tokens;
  std::size_t count = 0;
  Frequencies counts{};
};

// The band's MCUs in order; the DC predictors start at 0 in every band.
void tokenize_band(const BandPlanes& planes, const BandLayout& lay, std::uint32_t mcu_rows, bool colour,
                   const std::array<Divisors, 2>& div, BandResult& result) {
  const std::size_t blocks_per_mcu = colour ? lay.hs * lay.vs + 2 : 1;
  result.tokens = std::make_unique_for_overwrite<Token[]>(std::size_t{mcu_rows} * lay.mcu_cols * blocks_per_mcu *
                                                          MAX_BLOCK_TOKENS);
  Token* out = result.tokens.get();
  std::array<std::int32_t, 3> predictor{};
  for (std::uint32_t row = 0; row < mcu_rows; ++row) {
    for (std::uint32_t col = 0; col < lay.mcu_cols; ++col) {
      for (std::uint32_t i = 0; i < lay.vs; ++i) {
        for (std::uint32_t j = 0; j < lay.hs; ++j) {
          const std::size_t stride = planes.stride[0];
          const float* at = planes.plane[0].get() + (std::size_t{lay.vs * row + i} * 8) * stride + 8 * (lay.hs * col + j);
          out = tokenize_block(fdct_quant_at(at, stride, div[0]), predictor[0], false, out, result.counts);
        }
      }
      if (colour) {
        for (int k = 1; k <= 2; ++k) {
          const std::size_t stride = planes.stride[k];
          const float* at = planes.plane[k].get() + std::size_t{row} * 8 * stride + 8 * col;
          out = tokenize_block(fdct_quant_at(at, stride, div[1]), predictor[k], true, out, result.counts);
        }
      }
    }
  }
  result.count = static_cast<std::size_t>(out - result.tokens.get());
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

Coefficients fdct_quant(const Block& block, const Divisors& divisors) { return fdct_quant_at(block.data(), 8, divisors); }

[[gnu::target_clones("avx2", "default")]] Coefficients fdct_quant_at(const float* samples, std::size_t stride,
                                                                     const Divisors& divisors) {
  // Lines are the block's rows as loaded; the row pass needs the rows as
  // lanes, so the tile is transposed first. The column pass then needs the
  // horizontal frequencies as lanes: transposing once more leaves line u,
  // lane v holding coefficient (u, v) in natural order.
  Tile rows;
  for (int r = 0; r < 8; ++r) {
    rows.lo[r] = load_lanes(samples + r * stride);
    rows.hi[r] = load_lanes(samples + r * stride + 4);
  }
  Tile t = transposed(rows);
  dct_lanes(t.lo);
  dct_lanes(t.hi);
  t = transposed(t);
  dct_lanes(t.lo);
  dct_lanes(t.hi);
  Coefficients out;
  // Half away from zero: 0.49999997 is the largest float below 0.5. The sum
  // is saturated first and then truncated by the conversion, which gives the
  // same as truncating first (the bounds are whole numbers).
  const DctInts sign = splat_ints(std::int32_t(0x80000000u));
  const DctInts half = reinterpret_cast<DctInts>(splat_lanes(0.49999997f));
  const DctLanes lowest = splat_lanes(-32768.0f), highest = splat_lanes(32767.0f);
  const auto quantise = [&](DctLanes v, int at) {
    const DctLanes x = v * load_lanes(divisors.data() + at);
    DctLanes sum = x + reinterpret_cast<DctLanes>((reinterpret_cast<DctInts>(x) & sign) | half);
    sum = sum < lowest ? lowest : (sum > highest ? highest : sum);
    const DctShorts q = __builtin_convertvector(__builtin_convertvector(sum, DctInts), DctShorts);
    std::memcpy(out.data() + at, &q, sizeof q);
  };
  for (int u = 0; u < 8; ++u) {
    quantise(t.lo[u], u * 8);
    quantise(t.hi[u], u * 8 + 4);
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
  const std::uint32_t band_luma_rows = 8 * lay.vs * lay.rows_per_band;
  const std::uint32_t band_chroma_rows = 8 * lay.rows_per_band;
  std::vector<BandResult> bands(lay.bands);
  base::parallel_ranges(lay.bands, [&](std::size_t begin, std::size_t end) {
    // Planes kept by each worker thread and reused by every band it takes.
    thread_local BandPlanes planes;
    planes.prepare(0, lay.mcu_cols * 8 * lay.hs, band_luma_rows);
    if (colour) {
      planes.prepare(1, lay.mcu_cols * 8, band_chroma_rows);
      planes.prepare(2, lay.mcu_cols * 8, band_chroma_rows);
    }
    for (std::size_t band = begin; band < end; ++band) {
      const std::uint32_t row_begin = static_cast<std::uint32_t>(band) * lay.rows_per_band;
      const std::uint32_t row_end = std::min(row_begin + lay.rows_per_band, lay.mcu_rows);
      convert_band(pixels.data(), width, height, channels, sub, lay, row_begin * 8 * lay.vs, planes);
      tokenize_band(planes, lay, row_end - row_begin, colour, div, bands[band]);
    }
    planes.trim();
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

  // Entropy coding, one task per band, each into its own stretch of one
  // allocation.
  struct Stream {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
  };
  std::vector<Stream> streams(lay.bands);
  std::vector<std::size_t> stream_at(lay.bands + 1, 0);
  for (std::size_t band = 0; band < lay.bands; ++band)
    stream_at[band + 1] = stream_at[band] + write_band_bound(bands[band].count);
  const auto stream_room = std::make_unique_for_overwrite<std::uint8_t[]>(stream_at.back());
  base::parallel_ranges(lay.bands, [&](std::size_t begin, std::size_t end) {
    for (std::size_t band = begin; band < end; ++band) {
      BandResult& b = bands[band];
      streams[band].bytes = stream_room.get() + stream_at[band];
      streams[band].size = write_band(std::span<const Token>(b.tokens.get(), b.count), huff, streams[band].bytes);
      b.tokens.reset();
    }
  });

  std::size_t total = 4096;
  for (const auto& s : streams) total += s.size + 2;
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
    out.insert(out.end(), streams[b].bytes, streams[b].bytes + streams[b].size);
    if (b + 1 < streams.size()) {
      out.push_back(0xFF);
      out.push_back(static_cast<std::uint8_t>(0xD0 + b % 8));
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace osprane::codecs::jpeg_par
