#include "codecs/encode_tiff.h"

#include <cstring>
#include <string>

#include <tiffio.h>

#include "codecs/internal/tiff_memory.h"

namespace osprane::codecs::encode {

namespace {

struct Writer {
  internal::TiffMemoryFile file;
  TIFF* tif = nullptr;
  ~Writer() {
    if (tif) TIFFCleanup(tif);
  }
  std::unexpected<Error> failure(const char* fallback) const {
    return encode_failure(file.error.empty() ? std::string(fallback) : file.error);
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> encode_tiff(const EncodeImage& image, TiffCompression compression,
                                                            const EncodeMetadata& metadata) {
  if (auto valid = image.validate(); !valid) return std::unexpected(valid.error());
  const bool is_float = image.samples.is_f32();
  const int bytes_per_sample = image.samples.is_u8() ? 1 : image.samples.is_u16() ? 2 : 4;
  const int channels = image.channels == 2 ? 4 : image.channels;
  const bool grey = channels == 1;
  const bool alpha = channels == 4;
  std::uint16_t code = COMPRESSION_NONE;
  switch (compression) {
    case TiffCompression::None: code = COMPRESSION_NONE; break;
    case TiffCompression::Lzw: code = COMPRESSION_LZW; break;
    case TiffCompression::Deflate: code = COMPRESSION_ADOBE_DEFLATE; break;
    case TiffCompression::PackBits: code = COMPRESSION_PACKBITS; break;
  }
  const bool differencing =
      !is_float && (compression == TiffCompression::Lzw || compression == TiffCompression::Deflate);

  Writer w;
  // "l": little-endian; classic TIFF (no "8").
  w.tif = internal::open_tiff_memory(w.file, "wl", 0);
  if (!w.tif) return w.failure("cannot create a TIFF encoder");
  TIFF* tif = w.tif;
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bytes_per_sample * 8) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, code);
  if (ok && code != COMPRESSION_NONE && code != COMPRESSION_PACKBITS)
    ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, differencing ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  if (ok && code == COMPRESSION_ADOBE_DEFLATE) ok = TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
  if (ok) ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (ok && metadata.density()) {
    const float dpi = *metadata.density();
    ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (ok && metadata.icc)
    ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc->size()), metadata.icc->data());
  if (ok && metadata.xmp)
    ok = TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp->size()), metadata.xmp->data());
  if (ok && alpha) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!ok) return w.failure("cannot set a TIFF tag");
  // The directory goes first, right after the header, and is completed at
  // the end. Otherwise the first samples would follow the header, and
  // samples that happen to read "CR" there make the file look like a Canon
  // CR2 raw to format sniffing.
  if (!TIFFCheckpointDirectory(tif)) return w.failure("cannot write the TIFF directory");

  // One row at a time through a scratch row: the predictor codes in place,
  // and grey-alpha pixels are widened to g, g, g, a here.
  const std::size_t in_row_samples = std::size_t{image.width} * image.channels;
  const std::size_t out_row_bytes = std::size_t{image.width} * channels * bytes_per_sample;
  std::vector<std::uint8_t> row(out_row_bytes);
  const auto* source = static_cast<const std::uint8_t*>(std::visit(
      [](const auto& s) { return static_cast<const void*>(s.data()); }, image.samples.samples));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = source + std::size_t{y} * in_row_samples * bytes_per_sample;
    if (image.channels == 2) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* g = in + std::size_t{x} * 2 * bytes_per_sample;
        std::uint8_t* out = row.data() + std::size_t{x} * 4 * bytes_per_sample;
        for (int k = 0; k < 3; ++k) std::memcpy(out + k * bytes_per_sample, g, bytes_per_sample);
        std::memcpy(out + 3 * bytes_per_sample, g + bytes_per_sample, bytes_per_sample);
      }
    } else {
      std::memcpy(row.data(), in, out_row_bytes);
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return w.failure("cannot write TIFF samples");
  }
  if (!TIFFWriteDirectory(tif)) return w.failure("cannot write the TIFF directory");
  TIFFFlush(tif);
  TIFFCleanup(tif);
  w.tif = nullptr;
  return std::move(w.file.written);
}

}  // namespace osprane::codecs::encode
