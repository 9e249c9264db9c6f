// The TIFF and BigTIFF writer: builds a whole stream in memory from a tree
// of directory builders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tiff/tiff.h"

namespace osprane::tiff {

// The strip or tile payload of one image, already compressed.
struct Strips {
  std::uint32_t rows_per_strip = 0;
  std::vector<std::vector<std::uint8_t>> strips;
};
struct Tiles {
  std::uint32_t tile_width = 0;
  std::uint32_t tile_length = 0;
  std::vector<std::vector<std::uint8_t>> tiles;
};
using ImageData = std::variant<Strips, Tiles>;

struct ChildIfd;

// One directory to be written.
class IfdBuilder {
 public:
  std::map<std::uint16_t, Value> values;
  std::vector<ChildIfd> child_ifds;  // ascending pointer tag, one per tag
  std::vector<IfdBuilder> subifds;
  std::optional<ImageData> image;

  IfdBuilder& set(std::uint16_t tag, Value value);
  IfdBuilder& set_child(std::uint16_t tag, IfdBuilder child);
  IfdBuilder& set_image(ImageData data);
};

struct ChildIfd {
  std::uint16_t tag;
  IfdBuilder ifd;
};

struct WrittenIfd {
  std::uint64_t offset;      // where the directory starts
  std::uint64_t next_field;  // where its next-directory field is
};

struct TiffWriter {
  ByteOrder byte_order = ByteOrder::Little;
  bool bigtiff = false;

  // The stream with the builders as its main chain.
  Result<std::vector<std::uint8_t>> write(const std::vector<IfdBuilder>& ifds) const;

  // Appends one directory with everything below it.
  static Result<WrittenIfd> write_ifd(ByteOrder order, bool bigtiff, std::vector<std::uint8_t>& out,
                                      const IfdBuilder& builder, std::uint64_t depth);
};

namespace writer {

inline constexpr std::uint64_t kMaxDepth = 16;

// The value's bytes in the file's order; text gets its terminating NUL.
std::vector<std::uint8_t> encode(ByteOrder order, const Value& value);

// A double as a ratio with a power-of-ten denominator (not reduced).
std::pair<std::uint32_t, std::uint32_t> rational(double x);
std::pair<std::int32_t, std::int32_t> srational(double x);

}  // namespace writer
}  // namespace osprane::tiff
