#include "heif/error.h"

#include "base/format.h"
#include <ostream>

namespace osprane::heif {

std::string ContainerError::message() const {
  switch (kind) {
    case Kind::Truncated: return base::format("truncated file: ran out of bytes reading {}", detail);
    case Kind::Malformed: return base::format("malformed file: {}", detail);
    case Kind::Unsupported: return base::format("unsupported: {}", detail);
    case Kind::MissingBox: return base::format("required box `{}` is missing", detail);
    case Kind::MissingItem: return base::format("item {} is referenced but not present", first);
    case Kind::MissingParameterSet: return base::format("the bitstream names a {} that the file does not carry", detail);
    case Kind::DerivationCycle: return base::format("item {} derives from itself, directly or indirectly", first);
    case Kind::PixelLimit: return base::format("image would be {} pixels, above the {} pixel limit", first, second);
    case Kind::Io: return base::format("i/o error: {}", detail);
    case Kind::ImplausibleSize: return base::format("box `{}` declares an implausible size of {} bytes", detail, first);
  }
  return {};
}

Error err(const ContainerError& error) {
  switch (error.kind) {
    case ContainerError::Kind::Unsupported: return Error::unsupported(error.detail);
    case ContainerError::Kind::MissingBox:
      if (error.detail == "hvcC") return Error::unsupported(kNotHevc);
      break;
    case ContainerError::Kind::PixelLimit:
    case ContainerError::Kind::ImplausibleSize: return Error::too_large(error.message());
    default: break;
  }
  return Error::malformed(error.message());
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
  static constexpr const char* kNames[] = {"Unsupported", "TooLarge", "Malformed"};
  return out << kNames[static_cast<int>(error.kind)] << "(" << error.text << ")";
}

}  // namespace osprane::heif
