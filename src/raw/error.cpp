#include "raw/error.h"

#include <ostream>

namespace osprane::raw {

std::string RawError::message() const {
  switch (kind_) {
    case Kind::NotRaw:
      return "not a recognised raw file";
    case Kind::Unsupported:
      return "unsupported raw variant: " + std::string(text());
    case Kind::Corrupt:
      return "corrupt raw data: " + std::string(text());
    case Kind::Limit:
      return "limit exceeded: " + std::string(text());
    case Kind::Tiff:
      return tiff_error()->message();
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const RawError& error) { return out << error.message(); }

}  // namespace osprane::raw
