#include "io/byte_cursor.h"

namespace osprane::io {

std::string_view message(IoError error) {
  switch (error) {
    case IoError::Truncated:
      return "read past the end of the data";
    case IoError::Overflow:
      return "offset and length overflow";
  }
  return {};
}

}  // namespace osprane::io
