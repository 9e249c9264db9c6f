// The Sony SR2 private directory: IFD0 points to a small locator directory
// giving the offset, length and 32-bit key of an enciphered block; the block,
// deciphered with the key's keystream, is a TIFF directory of levels, white
// balances, crop and white-balance presets. Nothing here fails: unusable
// data gives "no private directory".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/bytes.h"
#include "raw/kelvin_presets.h"
#include "raw/rect.h"
#include "tiff/reader.h"
#include "tiff/tiff.h"

namespace osprane::raw::vendor::sr2 {

// The enciphered block is at most this long.
inline constexpr std::uint64_t kMaxBlockBytes = 1048576;
// Entries of the locator directory read at most.
inline constexpr std::uint64_t kMaxLocatorEntries = 8192;

// The first `count` words of the keystream of `key`, each to be combined
// with one big-endian 32-bit word of the block.
std::vector<std::uint32_t> keystream(std::uint32_t key, std::size_t count);

struct SubIfd {
  std::vector<std::uint8_t> bytes;  // the deciphered block
  std::uint64_t base = 0;           // the block's offset in the file
  io::ByteOrder byte_order = io::ByteOrder::Little;

  // The private directory of a file, or nothing.
  static std::optional<SubIfd> read(io::Bytes file, const tiff::Ifd& ifd0, io::ByteOrder order);
  // The block deciphered: each whole 32-bit word combined with the
  // keystream; a final 1 to 3 bytes stay as stored.
  static SubIfd decrypt_keyed(io::Bytes block, std::uint64_t base, io::ByteOrder order, std::uint32_t key);

  // The values of a SHORT or SSHORT entry, or nothing.
  std::optional<std::vector<double>> shorts(std::uint16_t tag) const;

  friend bool operator==(const SubIfd&, const SubIfd&) = default;
};

// The first number of a locator entry's value.
std::optional<std::uint64_t> first_number(io::Bytes file, const tiff::reader::EntrySpan& entry, io::ByteOrder order);

}  // namespace osprane::raw::vendor::sr2

namespace osprane::raw::vendor::arw {

// The black level of 0x7310 (else 0x7300): four close SHORT values between
// 64 and 4096, averaged.
std::optional<float> sr2_black_levels(const sr2::SubIfd& sub);

// The picture area of 0x74C3 (left, top, right, bottom) inside W x H.
std::optional<Rect> sr2_crop(std::size_t width, std::size_t height, const sr2::SubIfd& sub);

// The white-balance presets for 2500, 3200, 4500, 6000 and 8500 K.
std::optional<kelvin_presets::KelvinPresets> sr2_kelvin_presets(const sr2::SubIfd& sub);

}  // namespace osprane::raw::vendor::arw
