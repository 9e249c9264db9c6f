// Sample lists: the samples of a whole raw image (RawData) and of one strip
// or tile (ChunkPx). Integer raw data of up to 16 bits is held as 16-bit
// values, floating-point data as 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "raster/pixel_list.h"

namespace osprane::raw {

using U16Samples = raster::PixelList<std::uint16_t>;
using F32Samples = raster::PixelList<float>;

namespace detail {

// One flat list of either element type.
struct SampleList {
  std::variant<U16Samples, F32Samples> samples;

  SampleList() = default;
  SampleList(U16Samples values) : samples(std::move(values)) {}  // NOLINT: a list is sample data
  SampleList(F32Samples values) : samples(std::move(values)) {}  // NOLINT

  bool is_u16() const { return std::holds_alternative<U16Samples>(samples); }
  bool is_f32() const { return std::holds_alternative<F32Samples>(samples); }
  // The list when it has that element type, else null.
  const U16Samples* u16() const { return std::get_if<U16Samples>(&samples); }
  U16Samples* u16() { return std::get_if<U16Samples>(&samples); }
  const F32Samples* f32() const { return std::get_if<F32Samples>(&samples); }
  F32Samples* f32() { return std::get_if<F32Samples>(&samples); }

  std::size_t size() const {
    return std::visit([](const auto& list) { return list.size(); }, samples);
  }
  bool empty() const { return size() == 0; }

  friend bool operator==(const SampleList&, const SampleList&) = default;
};

}  // namespace detail

// The samples of a raw image: width x height x samples_per_pixel values,
// row after row from the top, the samples of one pixel together, no gap
// between rows. A default-made list is an empty 16-bit list.
struct RawData : detail::SampleList {
  using SampleList::SampleList;
  friend bool operator==(const RawData&, const RawData&) = default;
};

// The decoded samples of one strip or tile over its full declared size:
// chunk height rows of (channels x chunk width) samples, channels
// interleaved per pixel. With planar configuration 2 a chunk holds one
// channel.
struct ChunkPx : detail::SampleList {
  using SampleList::SampleList;
  friend bool operator==(const ChunkPx&, const ChunkPx&) = default;
};

}  // namespace osprane::raw
