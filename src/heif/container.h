// The ISO base media container of HEIF stills: items, their locations,
// references and properties, grids, and the HEVC configuration. Everything
// borrows from the caller's bytes except data gathered from several extents.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "heif/error.h"
#include "heif/orient.h"
#include "io/bytes.h"

namespace osprane::heif {

using FourCC = std::array<char, 4>;

// Limits on what a file may declare, checked before anything is allocated.
inline constexpr std::uint32_t kMaxItems = 1u << 16;
inline constexpr std::uint32_t kMaxProperties = 1u << 16;
inline constexpr std::uint32_t kMaxExtents = 1u << 12;
inline constexpr std::uint32_t kMaxReferences = 1u << 16;
inline constexpr std::uint32_t kMaxAssociations = 1u << 8;
inline constexpr std::uint32_t kMaxParameterSets = 256;

// The colour signalling of an item (H.273 code points); unspecified by default.
struct Cicp {
  std::uint16_t primaries = 2;
  std::uint16_t transfer = 2;
  std::uint16_t matrix = 2;
  bool full_range = false;
  friend bool operator==(const Cicp&, const Cicp&) = default;
};

// The HEVC decoder configuration of an item.
struct HevcConfig {
  std::uint8_t chroma_format = 1;
  std::uint8_t bit_depth_luma = 8;
  std::uint8_t length_size = 4;                 // bytes of each NAL length prefix
  std::vector<io::Bytes> parameter_sets;        // VPS, SPS, PPS units with their headers
};

struct ItemProperties {
  std::optional<HevcConfig> hvcc;
  std::optional<orient::Size> ispe;
  std::optional<std::uint8_t> pixi_bits;  // of the first channel
  std::optional<Cicp> nclx;
  std::optional<io::Bytes> icc;
  std::vector<TransformStep> transforms;  // in association order
  std::optional<std::string> aux_type;
};

struct Reference {
  FourCC type{};
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to;
};

struct Grid {
  std::vector<std::uint32_t> tiles;  // row by row
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
};

// An item's bytes: borrowed from the file, or gathered from several extents.
struct ItemData {
  std::vector<std::uint8_t> owned;
  io::Bytes bytes;
};

struct QuickProbe {
  std::uint32_t width = 0, height = 0;              // after the transforms
  std::uint32_t coded_width = 0, coded_height = 0;  // before them
  std::uint8_t bit_depth = 8;
  bool has_alpha = false;
};

class Container {
 public:
  // Parses the top-level boxes and the `meta` box; a file without one gives
  // the missing-box error naming `meta`.
  static ContainerResult<Container> open(io::Bytes file);

  std::uint32_t primary() const { return primary_; }
  const std::vector<Reference>& references() const { return references_; }
  bool has_item(std::uint32_t id) const { return find(id) != nullptr; }
  // The item's type, e.g. "hvc1", "grid", "av01".
  std::optional<FourCC> item_type(std::uint32_t id) const;

  ContainerResult<ItemProperties> properties(std::uint32_t id) const;
  // The `ispe` size, else a grid's output size, else the SPS picture size.
  ContainerResult<orient::Size> coded_size(std::uint32_t id, const ItemProperties& props) const;
  // Nothing for an item that is not a grid.
  ContainerResult<std::optional<Grid>> grid(std::uint32_t id) const;
  ContainerResult<ItemData> item_data(std::uint32_t id) const;

  std::optional<std::uint32_t> alpha_item(std::uint32_t id) const;
  // The EXIF payload from its TIFF header on.
  std::optional<std::vector<std::uint8_t>> exif(std::uint32_t id) const;
  std::optional<std::uint32_t> xmp_item(std::uint32_t id) const;

 private:
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  struct Item {
    std::uint32_t id = 0;
    FourCC type{};
    std::string content_type;
    bool located = false;
    std::uint8_t construction = 0;
    std::uint64_t base_offset = 0;
    std::vector<Extent> extents;
    std::vector<std::uint16_t> associations;  // property indices, 1-based
  };
  struct Property {
    FourCC type{};
    io::Bytes body;  // after the box header
  };

  const Item* find(std::uint32_t id) const;
  // The items that refer to `id` with a reference of `type`.
  std::vector<std::uint32_t> referring(std::uint32_t id, const char (&type)[5]) const;

  io::Bytes file_;
  io::Bytes idat_;
  std::uint32_t primary_ = 0;
  std::vector<Item> items_;
  std::vector<Property> properties_;
  std::vector<Reference> references_;

  friend struct ContainerParser;
};

ContainerResult<orient::Size> transformed_size(orient::Size size, const std::vector<TransformStep>& steps);

// Splits item data into NAL units by their length prefixes.
ContainerResult<std::vector<io::Bytes>> split_nal_units(io::Bytes data, unsigned length_size);

// Sizes, bit depth and alpha of the primary item without decoding.
ContainerResult<QuickProbe> quick_probe(io::Bytes file);

}  // namespace osprane::heif
