#include "ljpeg/ljpeg_subsampled.h"

#include "io/bit_reader.h"
#include "ljpeg/internal/ljpeg_decode.h"

namespace osprane::ljpeg {

LjpegResult<unsigned> check_subsampled(const Header& header) {
  unsigned v = 0;
  if (header.sampling.size() == 3 && header.sampling[1] == 0x11 && header.sampling[2] == 0x11) {
    if (header.sampling[0] == 0x21) v = 1;
    if (header.sampling[0] == 0x22) v = 2;
  }
  if (v == 0) return std::unexpected(LjpegError::unsupported("lossless JPEG subsampling layout"));
  if (header.predictor != 1 || header.restart_interval != 0) {
    return std::unexpected(LjpegError::unsupported("lossless JPEG subsampled predictor / restarts"));
  }
  if (header.width == 0 || header.width % 2 != 0 || header.height == 0 || header.height % v != 0) {
    return std::unexpected(corrupt("subsampled frame dimensions do not match MCU size"));
  }
  return v;
}

LjpegResult<SubsampledInfo> frame_info_subsampled(std::span<const std::uint8_t> stream) {
  auto header = parse_header(stream);
  if (!header) return std::unexpected(header.error());
  auto v = check_subsampled(*header);
  if (!v) return std::unexpected(v.error());
  return SubsampledInfo{header->width, header->height, *v};
}

LjpegResult<FrameSubsampled> decode_subsampled(std::span<const std::uint8_t> stream,
                                                           std::size_t max_samples, bool chained) {
  auto parsed = parse_header(stream);
  if (!parsed) return std::unexpected(parsed.error());
  const Header& header = *parsed;
  auto checked = check_subsampled(header);
  if (!checked) return std::unexpected(checked.error());
  const unsigned v = *checked;

  const std::size_t width = header.width, height = header.height;
  const std::uint64_t luma = std::uint64_t{width} * height;
  const std::uint64_t mcus = luma / (2 * v);
  const std::uint64_t total = luma + 2 * mcus;
  if (total > max_samples) return std::unexpected(LjpegError::limit("lossless JPEG frame larger than expected"));
  if (8 * static_cast<std::uint64_t>(stream.size() - header.data_start) + 512 < total) {
    return std::unexpected(corrupt("entropy data too short for frame"));
  }
  std::array<const Huffman*, 3> tables{};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& slot = header.tables[header.table_selectors[c]];
    if (!slot) return std::unexpected(corrupt("missing Huffman table"));
    tables[c] = &*slot;
  }

  FrameSubsampled frame;
  frame.width = width;
  frame.height = height;
  frame.v_factor = v;
  if (auto ok = allocate_samples(frame.planes[0], luma); !ok) return std::unexpected(ok.error());
  for (int c = 1; c < 3; ++c) {
    if (auto ok = allocate_samples(frame.planes[c], mcus); !ok) return std::unexpected(ok.error());
  }

  io::JpegBitReader bits(stream.subspan(header.data_start));
  const std::int32_t p0 = std::int32_t{1} << (header.precision - header.point_transform - 1);
  std::array<std::int32_t, 3> last{p0, p0, p0};
  std::array<std::int32_t, 3> row_first{p0, p0, p0};
  const std::size_t chroma_width = width / 2;
  const std::size_t mcu_rows = height / v;

  // Decodes one sample of component c at (row, col) of its plane.
  auto sample = [&](std::size_t c, std::uint16_t* plane, std::size_t plane_width, std::size_t row,
                    std::size_t col, bool block_start, std::int32_t unchained_prediction) -> LjpegResult<void> {
    const std::int32_t prediction = chained ? (block_start ? row_first[c] : last[c]) : unchained_prediction;
    const int s = decode_symbol(*tables[c], bits);
    if (s < 0) return std::unexpected(corrupt("invalid Huffman code"));
    if (s > 16) return std::unexpected(corrupt("invalid difference category"));
    const auto value = static_cast<std::uint16_t>(prediction + read_difference(s, bits));
    plane[row * plane_width + col] = value;
    last[c] = value;
    if (block_start) row_first[c] = value;
    return {};
  };

  std::uint16_t* y_plane = frame.planes[0].data();
  for (std::size_t r = 0; r < mcu_rows; ++r) {
    for (std::size_t m = 0; m < chroma_width; ++m) {
      for (unsigned dy = 0; dy < v; ++dy) {
        for (unsigned dx = 0; dx < 2; ++dx) {
          const std::size_t row = r * v + dy, col = 2 * m + dx;
          std::int32_t prediction;
          if (col > 0) {
            prediction = y_plane[row * width + col - 1];
          } else if (dy == 0 && r >= 1) {
            prediction = y_plane[(row - v) * width];
          } else {
            prediction = row == 0 ? p0 : y_plane[(row - 1) * width];
          }
          if (auto ok = sample(0, y_plane, width, row, col, m == 0 && dx == 0 && dy == 0, prediction); !ok) {
            return std::unexpected(ok.error());
          }
        }
      }
      for (std::size_t c = 1; c < 3; ++c) {
        std::uint16_t* plane = frame.planes[c].data();
        const std::int32_t prediction =
            m > 0 ? plane[r * chroma_width + m - 1] : (r == 0 ? p0 : plane[(r - 1) * chroma_width]);
        if (auto ok = sample(c, plane, chroma_width, r, m, m == 0, prediction); !ok) {
          return std::unexpected(ok.error());
        }
      }
    }
    if (bits.overrun_bits() > 0) return std::unexpected(corrupt("entropy data exhausted"));
  }

  if (header.point_transform > 0) {
    for (auto& plane : frame.planes) {
      for (std::uint16_t& s : plane) s = static_cast<std::uint16_t>(s << header.point_transform);
    }
  }
  return frame;
}

}  // namespace osprane::ljpeg
