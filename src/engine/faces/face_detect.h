// The installed face detector, as the commands that look for faces reach
// it. This build keeps no face-detection network yet, so the detector is
// always missing and every caller gets the "download it" answer before it
// does any work.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace osprane::engine {
class Session;
}

namespace osprane::engine::face_detect {

inline constexpr std::string_view kDetectorMissing =
    "finding faces needs the YuNet face detector (232 KB, MIT): download it in Settings > Faces";

struct Options {
  std::size_t max_faces = 200;
  float score = 0.6f;
  float overlap = 0.3f;
};

// One face as the detector reports it, in picture pixels.
struct Face {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  float score = 0.0f;
  // First eye, second eye, nose tip, first and second mouth corner.
  std::array<std::array<float, 2>, 5> landmarks{};
};

class Detector {
 public:
  virtual ~Detector() = default;
  // Faces in packed 8-bit RGB pixels; the detector's message on failure.
  virtual std::expected<std::vector<Face>, std::string> detect(std::span<const std::uint8_t> rgb, std::size_t width,
                                                               std::size_t height, const Options& options) const = 0;
};

// Why there is no detector.
struct NoDetector {
  enum class Why : std::uint8_t { NotInstalled, NotInBuild, Unreadable };
  Why why = Why::NotInstalled;
  std::string reason;
  // The command's error: a missing detector tells how to get one.
  EngineError into_error(std::string_view command) const;
};

// The installed detector, loaded once and shared; or why there is none.
std::expected<std::shared_ptr<const Detector>, NoDetector> detector(const Session& session);

}  // namespace osprane::engine::face_detect
