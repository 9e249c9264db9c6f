// The seven lossless JPEG predictors (ITU T.81 Table H.1), shared by the
// decoder and the encoder so that what one writes the other reads back.
#pragma once

#include <cstdint>

namespace osprane::raw::ljpeg {

// Ra is the sample to the left, Rb the one above, Rc the one above-left, all
// of the same component. Selection values outside 1 to 7 predict 0.
constexpr std::int32_t predict(int selection, std::int32_t ra, std::int32_t rb, std::int32_t rc) {
  switch (selection) {
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    case 7: return (ra + rb) >> 1;
    default: return 0;
  }
}

}  // namespace osprane::raw::ljpeg
