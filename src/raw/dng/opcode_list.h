// Reading and writing DNG opcode lists (the bytes of the OpcodeList1, 2 and
// 3 tags), and re-basing lens opcodes onto a crop of the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/bytes.h"
#include "raw/opcode.h"
#include "raw/rect.h"

namespace osprane::raw::opcodes {

// A list tag yields at most this many opcodes; the rest are dropped.
inline constexpr std::size_t kMaxOpcodes = 4096;

// The opcodes of a list tag. Never fails: a truncated tag yields the opcodes
// before the truncation, and an opcode that is unknown or whose parameters
// fail their checks becomes `Other` (kept for writing, never applied).
std::vector<Opcode> parse_list(io::Bytes bytes);

// One opcode from its id, flags and parameter bytes.
Opcode parse_one(std::uint32_t id, std::uint32_t flags, io::Bytes params);

// The tag bytes of a list. Reading them gives the same list; writing a list
// that parse_list read gives back its bytes but for the versions and flags
// of understood opcodes, zero pitches (written as 1) and bytes past the
// fields an understood opcode reads.
std::vector<std::uint8_t> write_list(std::span<const Opcode> list);

// Appends the eight area fields, big-endian.
void put_area(std::vector<std::uint8_t>& out, const Area& area);

// The DNG id of an opcode.
std::uint32_t opcode_id(const Opcode& opcode);

// The DNG version (major, minor) a reader needs for this opcode.
std::array<std::uint8_t, 2> opcode_version(const Opcode& opcode);

// The opcode re-based onto `crop` (in pixels of the full width x height
// image) so that it corrects the same pixels by the same amount: the lens
// opcodes (WarpRectilinear, WarpRectilinear2, FixVignetteRadial) only, and
// only for crops inside the image larger than one pixel each way.
std::optional<Opcode> cropped(const Opcode& opcode, std::size_t full_width, std::size_t full_height,
                              const Rect& crop);

}  // namespace osprane::raw::opcodes
