// The Fujifilm RAF container: the file header with its record directory,
// embedded JPEG and raw block (an embedded TIFF), and the Fujifilm raw
// directory inside that block. Decoding the samples belongs to the
// Fujifilm decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "raw/error.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::raf {

inline constexpr std::uint64_t kHeaderLength = 108;
// Records read from the header's directory at most.
inline constexpr std::uint32_t kMaxRecords = 4096;

// A byte range of the file, cut at its end.
struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Record {
  std::uint16_t tag = 0;
  io::Bytes data;
};

struct RafHeader {
  std::vector<Record> records;
  std::optional<Range> jpeg;  // the embedded JPEG
  std::optional<Range> raw;   // the raw block
};

// The header of the bytes (a whole file or its beginning); nothing when
// they are shorter than 108 bytes or lack the magic.
std::optional<RafHeader> header(io::Bytes bytes);

// The Fujifilm raw directory of a raw block: the block's IFD0 tag 0xF000
// points to it, a classic little-endian directory with offsets counted from
// the block's start.
RawResult<tiff::Ifd> raw_ifd(io::Bytes raw_block);

}  // namespace osprane::raw::vendor::raf
