// libtiff over bytes in memory, for the TIFF reader and writer: reads come
// from a borrowed view, writes go to a growing buffer, and libtiff's last
// error message is kept as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include "io/bytes.h"

namespace osprane::codecs::internal {

struct TiffMemoryFile {
  io::Bytes data;                     // what reads see; the written bytes once writing starts
  std::vector<std::uint8_t> written;  // the file being written
  std::uint64_t pos = 0;
  std::string error;  // libtiff's last error, "module: text"
};

// Opens libtiff over the file: mode "r" reads `data`, a "w" mode writes into
// `written`. `max_single_allocation` (0: no limit) bounds each libtiff
// allocation. Nothing when libtiff refuses; `error` then says why. The
// file must stay in place until the TIFF is closed.
TIFF* open_tiff_memory(TiffMemoryFile& file, const char* mode, tmsize_t max_single_allocation);

}  // namespace osprane::codecs::internal
