#include "pipeline/overlay.h"

#include <algorithm>

#include "develop/settings.h"

namespace osprane::pipeline::visualize {

namespace {

constexpr std::array<std::string_view, 5> kViewNames = {"color", "colorOnBw", "imageOnBlack", "imageOnWhite",
                                                        "whiteOnBlack"};

// Bits 44–50 opacity, 20–43 colour, 16–19 view: what a mask and an
// all-masks overlay share.
std::uint64_t mask_look_bits(const std::array<std::uint8_t, 3>& rgb, std::uint8_t opacity, MaskView view) {
  const std::uint64_t o = std::min<std::uint64_t>(opacity, 100);
  const std::uint64_t colour = (std::uint64_t{rgb[0]} << 16) | (std::uint64_t{rgb[1]} << 8) | rgb[2];
  return (o << 44) | (colour << 20) | (std::uint64_t{static_cast<std::uint8_t>(view)} << 16);
}

}  // namespace

std::optional<MaskView> parse_mask_view(std::string_view text) {
  for (std::size_t i = 0; i < kViewNames.size(); ++i)
    if (kViewNames[i] == text) return static_cast<MaskView>(i);
  return std::nullopt;
}

std::string_view mask_view_name(MaskView view) {
  const auto i = static_cast<std::size_t>(view);
  return i < kViewNames.size() ? kViewNames[i] : kViewNames[0];
}

MaskView next_mask_view(MaskView view) {
  return static_cast<MaskView>((static_cast<std::size_t>(view) + 1) % kViewNames.size());
}

std::uint64_t Overlay::key() const {
  struct Key {
    std::uint64_t operator()(const None&) const { return 0; }
    std::uint64_t operator()(const PointColor& p) const { return 0x1000 + std::uint64_t{p.point_index}; }
    std::uint64_t operator()(const Spots& s) const { return 0x2000 + std::uint64_t{s.sensitivity}; }
    std::uint64_t operator()(const HdrRange&) const { return 0x4000; }
    std::uint64_t operator()(const Mask& m) const {
      return (std::uint64_t{3} << 60) | mask_look_bits(m.rgb, m.overlay_opacity, m.view_mode) | m.mask_id;
    }
    std::uint64_t operator()(const AllMasks& m) const {
      return (std::uint64_t{5} << 60) | mask_look_bits(m.rgb, m.overlay_opacity, m.view_mode);
    }
  };
  return std::visit(Key{}, value);
}

const develop::settings::Mask* Overlay::mask(const develop::settings::DevelopSettings& settings) const {
  const auto* m = as<Mask>();
  if (!m) return nullptr;
  for (const auto& candidate : settings.masks)
    if (candidate.id == std::uint32_t{m->mask_id} && !candidate.components.empty()) return &candidate;
  return nullptr;
}

}  // namespace osprane::pipeline::visualize
