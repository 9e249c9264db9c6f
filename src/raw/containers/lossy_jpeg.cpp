// Lossy JPEG tiles through TurboJPEG.
#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <new>
#include <string>

#include "raw/containers/tiffraw.h"

namespace osprane::raw::tiffraw {
namespace {

// The largest JPEG accepted where the caller sets no bound of its own.
constexpr std::uint32_t kMaxJpegSide = 65536;

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

RawError decoder_error(void* handle) {
  return RawError::corrupt(std::string("lossy JPEG tile: ") + tjGetErrorStr2(handle));
}

}  // namespace

RawResult<LossyTile> lossy_jpeg_within(std::span<const std::uint8_t> bytes, unsigned channels,
                                       std::uint32_t max_width, std::uint32_t max_height) {
  std::unique_ptr<void, HandleDeleter> handle(tjInitDecompress());
  if (!handle) return std::unexpected(RawError::corrupt("lossy JPEG tile: the decoder cannot start"));
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
    return std::unexpected(RawError::corrupt("lossy JPEG tile without a header"));
  }
  int width = 0, height = 0, subsampling = 0, colour_space = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colour_space) != 0) {
    return std::unexpected(decoder_error(handle.get()));
  }
  // Tables without an image (SOI, EOI) read without error.
  if (width <= 0 || height <= 0) return std::unexpected(RawError::corrupt("lossy JPEG tile without a header"));
  if (static_cast<std::uint64_t>(width) > max_width || static_cast<std::uint64_t>(height) > max_height) {
    return std::unexpected(RawError::corrupt("lossy JPEG tile of " + std::to_string(width) + "\u00D7" +
                                             std::to_string(height) + " pixels is larger than its " +
                                             std::to_string(max_width) + "\u00D7" +
                                             std::to_string(max_height) + " chunk"));
  }

  LossyTile tile;
  tile.width = static_cast<std::uint32_t>(width);
  tile.height = static_cast<std::uint32_t>(height);
  tile.components = channels == 1 ? 1 : 3;
  try {
    tile.pixels.resize(std::size_t{tile.width} * tile.height * tile.components);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RawError::limit("out of memory for a lossy JPEG tile"));
  }
  // A warning (data ending early, for one) still gives the picture.
  const int status = tjDecompress2(handle.get(), bytes.data(), bytes.size(), tile.pixels.data(), width, 0, height,
                                   tile.components == 1 ? TJPF_GRAY : TJPF_RGB, TJFLAG_LIMITSCANS);
  if (status != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING) {
    return std::unexpected(decoder_error(handle.get()));
  }
  return tile;
}

RawResult<LossyTile> lossy_jpeg(std::span<const std::uint8_t> bytes, unsigned channels) {
  return lossy_jpeg_within(bytes, channels, kMaxJpegSide, kMaxJpegSide);
}

}  // namespace osprane::raw::tiffraw
