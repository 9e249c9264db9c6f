// Stored camera looks: one camera model's colour matrix and hue/saturation
// table fitted once over many photos, kept as one JSON file per model in
// the camera-look folder (OSPRANE_CAMERA_PROFILES, else the settings
// folder's camera-profiles/), with eight looks built into the program that
// the files take precedence over. Only ever read. A process-wide cache keeps
// each model's look (or its absence) from the first lookup on, and a 64-bit
// key over the folder listing and the built-in looks goes into render keys.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "raw/hsv_table.h"

namespace osprane::engine::camera_profiles {

// Files larger than this are refused unread.
inline constexpr std::uint64_t kMaxProfileBytes = 4 * 1024 * 1024;
inline constexpr std::uint32_t kVersion = 1;

struct CameraProfile {
  std::uint32_t version = 0;
  std::string model;
  std::uint64_t files = 0;    // informational
  std::uint64_t samples = 0;  // informational
  std::array<std::array<double, 3>, 3> matrix{};
  std::optional<raw::profile::HsvTable> hue_sat;

  friend bool operator==(const CameraProfile&, const CameraProfile&) = default;
};

using Shared = std::shared_ptr<const CameraProfile>;

// The look of a camera model (white space around it ignored), or none.
Shared get(std::string_view model);

// The camera-look folder when it exists.
std::optional<std::filesystem::path> dir();

// "{model}.json" with every character but ASCII letters, digits and "-"
// replaced by "_", after trimming.
std::string file_name(std::string_view model);

std::expected<CameraProfile, std::string> load(const std::filesystem::path& path);
std::expected<CameraProfile, std::string> parse(std::span<const std::uint8_t> bytes, std::string_view name);
std::expected<CameraProfile, std::string> parse(std::string_view text, std::string_view name);

// Whether a profile can be used (version, model, matrix, table shape).
bool usable(const CameraProfile& profile);

// Computed once per process.
std::uint64_t cache_key();
// The same over a given folder (or none), without the once-only memo.
std::uint64_t key_of(const std::optional<std::filesystem::path>& folder);

struct BuiltIn {
  std::string_view model;
  std::string_view text;  // a complete CameraProfile
};
std::span<const BuiltIn> built_in();

// For tests: forgets every cached lookup.
void forget_cached_for_tests();

}  // namespace osprane::engine::camera_profiles
