// Canon's CRX coding of the mosaic inside a CR3 file: the variants read,
// the tile, plane and band headers that open a coded picture, their byte
// layout, and the decoding of the tiles into one mosaic of 16-bit samples.
//
// A picture is a header area (for every tile a tile header, then for each
// of its four planes a plane header followed by its band headers, all
// big-endian marker records) and then the tiles' data, back to back. Each
// plane holds one position of the 2x2 cells of its tile: plane p the
// samples of row parity p / 2 and column parity p mod 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "meta/cr3.h"
#include "raw/codecs/crx/entropy.h"
#include "raw/error.h"
#include "raw/raw_data.h"

namespace osprane::raw::vendor::crx {

using Compression = meta::cr3::Cr3Compression;

// Hard limits on what a picture declares.
inline constexpr std::uint32_t kMaxEdge = 65'536;
inline constexpr std::uint64_t kMaxSamples = 200'000'000;
inline constexpr std::uint64_t kMaxTiles = 1'024;
inline constexpr std::uint32_t kMaxHeaderSize = 0x100000;

// A range of the picture's bytes: start to end, end excluded.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct Subband {
  std::uint64_t start = 0;    // the band's data in the picture bytes
  std::uint64_t end = 0;
  std::uint32_t padding = 0;  // trailing bytes that belong to no stream
  bool adaptive = false;      // quantised from the tile's QP map (version 0x200)
  bool partial = false;
  std::uint8_t q = 0;          // fixed quantisation parameter (version 0x100)
  std::uint32_t base = 0;      // adaptive: base step
  std::uint32_t multiplier = 0;  // adaptive: 27-bit step multiplier
};

struct Plane {
  std::vector<Subband> subbands;
  bool coded = false;
  std::uint8_t reserved = 0;
};

struct Tile {
  std::optional<ByteRange> qp;  // the QP data (version 0x200)
  std::vector<Plane> planes;
  std::size_t x = 0;  // top-left sample in the mosaic
  std::size_t y = 0;
  std::size_t width = 0;  // size in mosaic samples
  std::size_t height = 0;
};

// A cursor over the header area.
class Header {
 public:
  explicit Header(io::Bytes area) : area_(area) {}
  // The body of the next marker record, which must carry `marker` and a
  // body of `length` bytes.
  RawResult<io::Bytes> marker(std::uint16_t marker, std::uint16_t length);
  std::uint64_t position() const { return pos_; }

 private:
  io::Bytes area_;
  std::uint64_t pos_ = 0;
};

// The entropy stream of a band: its bytes without the padding.
RawResult<io::Bytes> band_stream(io::Bytes picture, const Subband& band);

// Nothing when the variant is one that is decoded, else why not.
RawResult<void> supports(const Compression& c);

// The tiles of the picture with their planes and bands, checked against
// each other and against the picture's length.
RawResult<std::vector<Tile>> layout(io::Bytes picture, const Compression& c);

// The coding flags of every plane: coded, not partial, quantisation
// parameters that are decoded.
RawResult<void> validate_planes(const std::vector<Tile>& tiles, unsigned levels);

// The values of one plane of a tile, centred on zero.
RawResult<std::vector<std::int32_t>> decode_plane(const Compression& c, io::Bytes picture, const Tile& tile,
                                                  std::size_t image_width, const std::optional<QpMap>& qp,
                                                  unsigned plane_index, const Plane& plane);

// The whole mosaic, width x height samples row after row. The planes of a
// tile decode in parallel; of several failing planes the lowest is
// reported.
RawResult<U16Samples> decode(io::Bytes picture, const Compression& c);

// The checks of decode up to and including the QP maps, without decoding
// planes.
RawResult<void> validate(io::Bytes picture, const Compression& c);

// The bytes validate reads: the header area, then the QP data of every tile
// that has some, in tile order.
RawResult<std::vector<ByteRange>> header_ranges(io::Bytes picture, const Compression& c);

}  // namespace osprane::raw::vendor::crx
