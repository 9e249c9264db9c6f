#include "codecs/internal/gif.h"
#include "codecs/internal/sample_buffer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace osprane::codecs::gif {

namespace {

// The most a frame may take as RGBA, and the most an embedded ICC profile
// may take: a small file must not make us allocate gigabytes.
constexpr std::uint64_t MEMORY_LIMIT_BYTES = 50'000'000;
constexpr std::uint8_t EXT_GRAPHICS_CONTROL = 0xF9;
constexpr std::uint8_t EXT_APPLICATION = 0xFF;

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int read_bytes(GifFileType* gif, GifByteType* out, int len) {
  auto* src = static_cast<Source*>(gif->UserData);
  if (len <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

Error bad(std::string text) { return Error::malformed(Format::Gif, std::move(text)); }
Error lib_error(int code) {
  const char* text = GifErrorString(code);
  return bad(text ? text : "GIF decoder error " + std::to_string(code));
}

struct Closer {
  GifFileType* gif;
  ~Closer() {
    int ignored = 0;
    if (gif) DGifCloseFile(gif, &ignored);
  }
};

}  // namespace

std::expected<Frame, Error> first_frame(io::Bytes bytes, std::uint64_t max_pixels) {
  Source src{bytes.data(), bytes.size(), 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&src, read_bytes, &code);
  if (!gif) return std::unexpected(lib_error(code));
  Closer closer{gif};

  Frame out;
  out.width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  out.height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (auto ok = convert::check_size(Format::Gif, out.width, out.height, max_pixels); !ok)
    return std::unexpected(ok.error());

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(lib_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected(bad("no image in the file"));
    if (record == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &ext_code, &block) == GIF_ERROR) return std::unexpected(lib_error(gif->Error));
      bool icc = false;
      if (ext_code == EXT_GRAPHICS_CONTROL && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      if (ext_code == EXT_APPLICATION && block && block[0] == 11 && std::memcmp(block + 1, "ICCRGBG1012", 11) == 0 &&
          !out.icc) {
        icc = true;
        out.icc.emplace();
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(lib_error(gif->Error));
        if (icc && block) {
          if (out.icc->size() + block[0] > MEMORY_LIMIT_BYTES) return std::unexpected(bad("memory limit exceeded"));
          out.icc->insert(out.icc->end(), block + 1, block + 1 + block[0]);
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(lib_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    const std::uint64_t fw = static_cast<std::uint64_t>(std::max(d.Width, 0));
    const std::uint64_t fh = static_cast<std::uint64_t>(std::max(d.Height, 0));
    if (fw * fh * 4 > MEMORY_LIMIT_BYTES) return std::unexpected(bad("memory limit exceeded"));
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::unexpected(bad("no colour table"));

    std::vector<GifPixelType> indices(static_cast<std::size_t>(fw * fh));
    // Interlaced frames arrive in four passes; map each to its row.
    std::vector<std::uint64_t> order;
    order.reserve(static_cast<std::size_t>(fh));
    if (d.Interlace) {
      static constexpr std::uint64_t start[] = {0, 4, 2, 1};
      static constexpr std::uint64_t step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint64_t y = start[pass]; y < fh; y += step[pass]) order.push_back(y);
    } else {
      for (std::uint64_t y = 0; y < fh; ++y) order.push_back(y);
    }
    for (std::uint64_t y : order)
      if (fw > 0 && DGifGetLine(gif, indices.data() + y * fw, static_cast<int>(fw)) == GIF_ERROR)
        return std::unexpected(lib_error(gif->Error));

    const std::uint64_t w = out.width;
    const std::uint64_t h = out.height;
    out.rgba = sample_buffer::zeroed<std::uint8_t>(static_cast<std::size_t>(w * h * 4));
    const std::uint64_t left = static_cast<std::uint64_t>(std::max(d.Left, 0));
    const std::uint64_t top = static_cast<std::uint64_t>(std::max(d.Top, 0));
    for (std::uint64_t y = 0; y < fh && top + y < h; ++y) {
      for (std::uint64_t x = 0; x < fw && left + x < w; ++x) {
        const int i = indices[y * fw + x];
        if (i == transparent) continue;
        std::uint8_t* px = out.rgba.data() + ((top + y) * w + left + x) * 4;
        if (i < map->ColorCount) {
          px[0] = map->Colors[i].Red;
          px[1] = map->Colors[i].Green;
          px[2] = map->Colors[i].Blue;
        }
        px[3] = 255;
      }
    }
    return out;
  }
}

}  // namespace osprane::codecs::gif
