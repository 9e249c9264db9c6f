// The Fujifilm RAF container: the file header with its record directory,
// embedded JPEG and raw block (an embedded TIFF), and the Fujifilm raw
// directory inside that block. Decoding the samples belongs to the
// Fujifilm decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "raw/cfa.h"
#include "raw/error.h"
#include "raw/raw_image.h"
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

// The camera name of the header (the 32 bytes at 28 up to the first NUL,
// trimmed); empty for files shorter than 60 bytes.
std::string camera_name(io::Bytes bytes);

// The colour pattern of the records: the 6x6 layout of a 36-byte 0x131
// record (stored last cell first) when every cell is 0 to 2, else RGGB.
Cfa cfa(std::span<const Record> records);

// The whole file: a RawImage of format Raf, or the reason it is not read.
RawResult<RawImage> decode(io::Bytes bytes, bool header_only);

}  // namespace osprane::raw::vendor::raf
