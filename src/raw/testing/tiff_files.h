// Small TIFF-based files and JPEG streams for the tests of the raw
// component, written with the project's TIFF writer.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/byte_writer.h"
#include "tiff/writer.h"

namespace osprane::raw::testing {

using tiff::IfdBuilder;
using tiff::Value;

// The largest resident size of this process so far, in bytes: what a test
// reads before and after a call to see the memory it claimed.
inline std::uint64_t peak_memory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

inline std::vector<std::uint8_t> write_tiff(const std::vector<IfdBuilder>& ifds,
                                            tiff::ByteOrder order = tiff::ByteOrder::Little) {
  auto bytes = tiff::TiffWriter{order, false}.write(ifds);
  if (!bytes) throw std::runtime_error("test TIFF does not write: " + bytes.error().message());
  return *bytes;
}

// A directory describing a width x height image of one strip.
inline IfdBuilder image_ifd(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> strip,
                            std::uint16_t compression = 1, std::uint16_t photometric = 32803,
                            std::uint16_t bits = 16) {
  IfdBuilder ifd;
  ifd.set(256, Value::long_({width}));
  ifd.set(257, Value::long_({height}));
  ifd.set(258, Value::short_({bits}));
  ifd.set(259, Value::short_({compression}));
  ifd.set(262, Value::short_({photometric}));
  ifd.set(277, Value::short_({1}));
  ifd.set_image(tiff::Strips{height, {std::move(strip)}});
  return ifd;
}

// A baseline JPEG as far as marker walks see it: SOI, a frame header of
// the given size and components, a scan header, `payload` bytes of coded
// data (never 0xFF) and EOI.
inline std::vector<std::uint8_t> jpeg_stub(std::uint16_t width, std::uint16_t height, std::uint8_t components = 3,
                                           std::size_t payload = 64, std::uint8_t frame_marker = 0xC0) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, frame_marker};
  const std::uint16_t frame_length = static_cast<std::uint16_t>(8 + 3 * components);
  io::append_uint(out, frame_length, 2, io::ByteOrder::Big);
  out.push_back(8);
  io::append_uint(out, height, 2, io::ByteOrder::Big);
  io::append_uint(out, width, 2, io::ByteOrder::Big);
  out.push_back(components);
  for (std::uint8_t c = 0; c < components; ++c) out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), 0x11, 0});
  const std::uint16_t scan_length = static_cast<std::uint16_t>(6 + 2 * components);
  out.insert(out.end(), {0xFF, 0xDA});
  io::append_uint(out, scan_length, 2, io::ByteOrder::Big);
  out.push_back(components);
  for (std::uint8_t c = 0; c < components; ++c) out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), 0});
  out.insert(out.end(), {0, 63, 0});
  for (std::size_t i = 0; i < payload; ++i) out.push_back(static_cast<std::uint8_t>(0x10 + i % 0x60));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace osprane::raw::testing
