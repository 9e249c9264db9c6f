#include "ljpeg/error.h"

#include <ostream>

namespace osprane::ljpeg {

std::string LjpegError::message() const {
  switch (kind_) {
    case Kind::Unsupported:
      return "unsupported raw variant: " + text_;
    case Kind::Corrupt:
      return "corrupt raw data: " + text_;
    case Kind::Limit:
      return "limit exceeded: " + text_;
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const LjpegError& error) { return out << error.message(); }

}  // namespace osprane::ljpeg
