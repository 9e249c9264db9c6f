// The seven lossless JPEG predictors (ITU T.81 Table H.1), shared by the
// decoder and the encoder so that what one writes the other reads back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osprane::ljpeg {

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

// The prediction of the sample at line index i (column x) of a line of
// samples with `components` per column, as the decoder and the encoder both
// take it: P0 for the first column after the start or a restart, from the
// left (or above at column 0) on the first line after one, from above at
// column 0 of other lines, else by the selection value (0 predicts 0 on
// lines other than the first).
template <class Sample>
constexpr std::int32_t predict_at(int selection, bool first_mcu, bool first_line, std::size_t x, std::size_t i,
                                  std::size_t components, const Sample* row, const Sample* above, std::int32_t p0) {
  if (first_mcu) return p0;
  if (first_line) return x > 0 ? row[i - components] : (above ? above[i] : p0);
  if (selection == 0) return 0;
  if (x == 0) return above[i];
  return predict(selection, row[i - components], above[i], above[i - components]);
}

}  // namespace osprane::ljpeg
