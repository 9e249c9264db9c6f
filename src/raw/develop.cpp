#include "raw/develop.h"

#include <utility>

#include "raw/develop/demosaic.h"
#include "raw/finish.h"
#include "raw/normalize.h"

namespace osprane::raw {

RawResult<raster::Image<raster::Rgb>> develop(const RawImage& image, std::uint8_t quality) {
  RawResult<Normalized> mosaic = normalized(image);
  if (!mosaic) return std::unexpected(std::move(mosaic.error()));
  return finish_demosaiced(image, demosaic::demosaic(*mosaic, quality));
}

}  // namespace osprane::raw
