// The camera's focus point from the maker notes of the Sony bodies whose
// layout is known.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "geom/orientation.h"
#include "meta/region.h"
#include "tiff/tiff.h"

namespace osprane::meta::focus {

// The models whose focus tags are decoded.
inline constexpr std::string_view kSupportedModels[] = {"ILCE-1", "ILCE-7SM3"};

// The focus point of a TIFF stream (the bytes and their parse), in the
// displayed photo; an absent orientation counts as Normal.
std::optional<FocusPoint> read(std::span<const std::uint8_t> bytes, const tiff::Tiff& stream,
                               const std::optional<std::string>& make, const std::optional<std::string>& model,
                               std::optional<geom::Orientation> orientation);

// Whether the camera ("Make Model", the model last) is one read() decodes.
bool camera_supported(std::string_view camera);

// "sony-v1:" and the supported models joined by commas: changes whenever
// the decoder or its camera list does.
std::string decoder_tag();

std::optional<std::string_view> focus_mode_name(std::uint8_t code);
std::optional<std::string_view> area_setting_name(std::uint8_t code);
std::optional<std::string_view> area_used_name(std::uint8_t code);

// Element 0 of the tag's value when it is below 256.
std::optional<std::uint8_t> byte(const tiff::Ifd& dir, std::uint16_t tag);

// The focus point of a Sony maker-note directory (exposed for tests).
std::optional<FocusPoint> decode_sony(const tiff::Ifd& note, tiff::ByteOrder order, geom::Orientation orientation);

}  // namespace osprane::meta::focus
