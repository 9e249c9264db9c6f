// The bounded reader of TIFF and BigTIFF streams held in memory.
//
// The input is untrusted: every read is bounded by a TiffLimits record, never
// touches bytes outside the input and never opens a directory twice. Once the
// first directory of the main chain has been read, later damage shortens the
// result rather than failing it.
#pragma once

#include <cstdint>
#include <optional>

#include "tiff/tiff.h"

namespace osprane::tiff {

struct TiffLimits {
  // Total bytes one read may decode: each kept entry spends its value bytes
  // and its directory entry (12 or 20 bytes). Absent means eight times the
  // input length plus 1 MiB.
  std::optional<std::uint64_t> byte_budget;
  std::uint64_t max_ifds = 1024;    // directories opened, children included
  std::uint64_t max_depth = 10;     // the main chain is level 0
  std::uint64_t max_entries = 8192; // entries read per directory
  bool children = true;             // open SubIFDs, EXIF, GPS, interoperability
  bool raw_magics = true;           // admit the raw-file magics 0x55, 0x4F52, 0x5352

  static TiffLimits defaults() { return {}; }
  // Raw probing and decoding.
  static TiffLimits raw() {
    TiffLimits l;
    l.max_ifds = 256;
    return l;
  }
  // Maker-note directories.
  static TiffLimits maker_note() {
    TiffLimits l;
    l.max_ifds = 64;
    l.max_depth = 3;
    return l;
  }
};

namespace reader {

inline constexpr std::uint64_t kDefaultBudgetExtra = 1048576;

struct Header {
  ByteOrder byte_order;
  bool bigtiff;
  std::uint64_t first_offset;
};

struct DirectoryHead {
  std::uint64_t first_entry;    // position of the first entry
  std::uint64_t entries;        // entries to read
  std::uint64_t declared;       // entries the directory declares
  std::uint64_t entry_size;     // 12 or 20
};

struct EntrySpan {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::uint64_t offset;  // absolute position of the value bytes
  std::uint64_t length;  // value bytes
};

struct ParsedIfd {
  Ifd ifd;
  std::uint64_t next_offset;  // 0 when there is none
};

// Reads the header and the main chain.
Result<Tiff> parse(Bytes bytes, const TiffLimits& limits);

// Reads the one directory at `offset` (level 0, its own loop set and budget)
// with its children as the limits allow; offsets inside count from `base`.
Result<ParsedIfd> parse_ifd_at(Bytes bytes, std::uint64_t offset, ByteOrder order, std::uint64_t base, bool bigtiff,
                               const TiffLimits& limits);

Result<Header> header_with(Bytes bytes, bool raw_magics);

// The head of a directory: where its entries are and how many can be read.
Result<DirectoryHead> directory_entries(Bytes bytes, std::uint64_t offset, ByteOrder order, bool bigtiff,
                                        std::uint64_t max_entries);

// Where one entry's value lies, or nothing when the entry cannot be used.
std::optional<EntrySpan> entry_span(Bytes bytes, std::uint64_t position, ByteOrder order, bool bigtiff,
                                    std::uint64_t base);

// The value of those bytes. The type code must be one that exists and the
// byte length a multiple of its element size.
Value decode(ByteOrder order, std::uint16_t type_code, Bytes value_bytes);

// Fixed-width numbers at a position; nothing when they do not fit.
std::optional<std::uint16_t> read_u16(Bytes bytes, std::uint64_t position, ByteOrder order);
std::optional<std::uint32_t> read_u32(Bytes bytes, std::uint64_t position, ByteOrder order);
std::optional<std::uint64_t> read_u64(Bytes bytes, std::uint64_t position, ByteOrder order);

}  // namespace reader
}  // namespace osprane::tiff
