// Visualisations a render request may ask for in place of the plain
// picture: the range of one point colour, a spot-finding view, one mask or
// all masks in one of five views, and the range of an HDR rendition above
// SDR white. Each packs into a 64-bit number that render jobs fold into
// their cache keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace osprane::develop::settings {
struct DevelopSettings;
struct Mask;
}  // namespace osprane::develop::settings

namespace osprane::pipeline::visualize {

// How a mask overlay shows a mask; stored as one byte.
enum class MaskView : std::uint8_t {
  Color = 0,         // "color": the pixel moved toward the overlay colour
  ColorOnBw = 1,     // "colorOnBw": made grey first, then as Color
  ImageOnBlack = 2,  // "imageOnBlack": the pixel times the mask
  ImageOnWhite = 3,  // "imageOnWhite": the pixel times the mask over white
  WhiteOnBlack = 4,  // "whiteOnBlack": the mask as grey levels
};

// The exact, case-sensitive names; nothing for any other text.
std::optional<MaskView> parse_mask_view(std::string_view text);
std::string_view mask_view_name(MaskView view);
// The next view in the cycle color → colorOnBw → imageOnBlack →
// imageOnWhite → whiteOnBlack → color.
MaskView next_mask_view(MaskView view);

struct Overlay {
  struct None {
    friend constexpr bool operator==(const None&, const None&) = default;
  };
  struct PointColor {
    std::uint8_t point_index = 0;  // position in the settings' point-colour list
    friend constexpr bool operator==(const PointColor&, const PointColor&) = default;
  };
  struct Spots {
    std::uint8_t sensitivity = 0;  // 0..100
    friend constexpr bool operator==(const Spots&, const Spots&) = default;
  };
  struct Mask {
    std::array<std::uint8_t, 3> rgb{};  // overlay colour
    std::uint8_t overlay_opacity = 0;   // percent; above 100 counts as 100
    MaskView view_mode = MaskView::Color;
    std::uint16_t mask_id = 0;
    friend constexpr bool operator==(const Mask&, const Mask&) = default;
  };
  struct AllMasks {
    std::array<std::uint8_t, 3> rgb{};
    std::uint8_t overlay_opacity = 0;
    MaskView view_mode = MaskView::Color;
    friend constexpr bool operator==(const AllMasks&, const AllMasks&) = default;
  };
  struct HdrRange {
    friend constexpr bool operator==(const HdrRange&, const HdrRange&) = default;
  };

  std::variant<None, PointColor, Spots, Mask, AllMasks, HdrRange> value;

  // The cache key: variants never collide, and two overlays of one variant
  // share a key exactly when their fields are equal (opacities above 100
  // equal to 100).
  std::uint64_t key() const;

  // For a mask overlay, the first mask of the settings with the overlay's
  // id that has at least one component (hidden masks included).
  const develop::settings::Mask* mask(const develop::settings::DevelopSettings& settings) const;

  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }

  friend constexpr bool operator==(const Overlay&, const Overlay&) = default;
};

}  // namespace osprane::pipeline::visualize
