#include "catalog/model/album.h"

namespace osprane::catalog::model {

std::optional<std::size_t> Stack::position(PhotoId photo) const {
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (photos[i] == photo) return i;
  }
  return std::nullopt;
}

}  // namespace osprane::catalog::model
