// 3-D lookup tables imported from .cube files as creative profiles, and the
// process-wide registry that the finish stage fetches them from by profile
// id ("lut:...").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::pipeline::lut {

// Points per axis a table may have.
inline constexpr std::uint32_t MIN_CUBE_SIZE = 2;
inline constexpr std::uint32_t MAX_CUBE_SIZE = 256;
// Entries kept before the size is known: the largest table there can be.
inline constexpr std::uint64_t MAX_CUBE_ENTRIES =
    std::uint64_t{MAX_CUBE_SIZE} * MAX_CUBE_SIZE * MAX_CUBE_SIZE;
// A file is refused before reading when larger: room for the largest table
// written with generous precision (about 64 bytes per line).
inline constexpr std::uint64_t MAX_CUBE_FILE_BYTES = std::uint64_t{1} << 30;
// No line of a real file comes near this; a longer one is refused rather
// than buffered.
inline constexpr std::size_t MAX_CUBE_LINE_BYTES = std::size_t{1} << 16;

enum class CubeErrorKind : std::uint8_t {
  BadSize,         // "bad LUT_3D_SIZE `{}`"
  SizeOutOfRange,  // "LUT_3D_SIZE {} out of range"
  OneDimensional,  // "1D LUTs are not supported (only 3D .cube files)"
  BadDomainMin,    // "bad DOMAIN_MIN"
  BadDomainMax,    // "bad DOMAIN_MAX"
  BadLine,         // "bad line `{}`" (also a value that is not finite)
  NoSize,          // "not a 3D .cube LUT (no LUT_3D_SIZE)"
  EntryCount,      // "expected {} entries, found {}"
  TooManyEntries,  // "expected {} entries, found more"
  NotUtf8,         // "the file is not valid UTF-8"
  FileTooLarge,    // "the file is too large ({} bytes; at most {})"
  LineTooLong,     // "line {} is longer than {} bytes"
  Unreadable,      // "cannot read the file: {}"
};

struct CubeError {
  CubeErrorKind kind;
  std::string message;  // the display text
  friend bool operator==(const CubeError&, const CubeError&) = default;
};

using Rgb = std::array<float, 3>;

struct Lut3d {
  // Entry (r, g, b) at r + n * (g + n * b): red fastest, as in the file.
  std::vector<Rgb> data;
  std::optional<std::string> title;
  std::uint32_t size = 0;
  Rgb domain_min{0.0f, 0.0f, 0.0f};
  Rgb domain_max{1.0f, 1.0f, 1.0f};

  // Reads a whole .cube document. Keywords and data lines may come in any
  // order; unknown keywords (lines beginning with a letter) are ignored.
  static std::expected<Lut3d, CubeError> parse_cube(std::string_view text);

  // The table's colour for an input: the input mapped through the domain
  // (values outside it take the nearest edge), then trilinear.
  Rgb apply(const Rgb& rgb) const;

  friend bool operator==(const Lut3d&, const Lut3d&) = default;
};

// Reads and parses a .cube file without holding its text: the size is
// checked before reading and lines are parsed as they arrive.
std::expected<Lut3d, CubeError> read_cube_file(const std::filesystem::path& path);

// The registry of imported LUT profiles. Registering replaces the table
// stored under the same id; only ids beginning with "lut:" can be fetched.
void register_profile(std::string id, std::shared_ptr<const Lut3d> table);
void unregister_profile(std::string_view id);
// The table stored under a "lut:" id; nothing for other ids (without
// looking) or when none is stored. A fetched table stays valid after it is
// replaced or unregistered.
std::shared_ptr<const Lut3d> get(std::string_view id);
// True for ids at least 4 bytes long beginning with "lut:".
bool is_lut_profile(std::string_view id);

}  // namespace osprane::pipeline::lut
