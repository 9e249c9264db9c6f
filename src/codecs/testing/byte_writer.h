// Test support: the byte writer, for assembling small files of any format
// by hand.
#pragma once

#include "io/byte_writer.h"

namespace osprane::codecs::testing {

using ByteWriter = io::ByteWriter;

}  // namespace osprane::codecs::testing
