#include "engine/faces/face_detect.h"

namespace osprane::engine::face_detect {

EngineError NoDetector::into_error(std::string_view command) const {
  if (why == Why::NotInstalled) {
    return EngineError::message("invalid parameters for `" + std::string(command) + "`: " + std::string(kDetectorMissing));
  }
  return EngineError::invalid_params(command, reason);
}

std::expected<std::shared_ptr<const Detector>, NoDetector> detector(const Session&) {
  return std::unexpected(NoDetector{NoDetector::Why::NotInstalled, std::string(kDetectorMissing)});
}

}  // namespace osprane::engine::face_detect
