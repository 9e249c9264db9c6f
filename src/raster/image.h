// The in-memory image every pixel path passes around, the row-parallel loop
// its operations run through, and the conversions between 8-bit sRGB and
// linear RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/contract.h"
#include "base/numbers.h"
#include "base/parallel.h"
#include "raster/pixel_list.h"

namespace osprane::raster {

// Pixel types. An image carries no colour-space tag: the type and the caller
// say what the values mean.
using Rgb = std::array<float, 3>;           // linear RGB, the working representation
using Rgba = std::array<float, 4>;          // linear RGB with alpha
using Rgba8 = std::array<std::uint8_t, 4>;  // sRGB codes, alpha last, not premultiplied

// Pixels row after row from the top, each row left to right, no gap between
// rows: pixel (x, y) is pixels[y * width + x]. Either size may be 0.
template <class P>
struct Image {
  PixelList<P> pixels;
  std::size_t width = 0;
  std::size_t height = 0;

  // width * height; a product beyond the address space is a contract failure.
  std::size_t pixel_count() const {
    const auto n = base::checked_mul(width, height);
    if (!n) base::contract_fail("image size overflows");
    return *n;
  }
  std::span<P> row(std::size_t y) {
    check_row(y);
    return {pixels.data() + y * width, width};
  }
  std::span<const P> row(std::size_t y) const {
    check_row(y);
    return {pixels.data() + y * width, width};
  }
  P& at(std::size_t x, std::size_t y) {
    check_pixel(x, y);
    return pixels[y * width + x];
  }
  const P& at(std::size_t x, std::size_t y) const {
    check_pixel(x, y);
    return pixels[y * width + x];
  }

  friend bool operator==(const Image&, const Image&) = default;

 private:
  void check_row(std::size_t y) const {
    if (y >= height || (y + 1) * width > pixels.size()) base::contract_fail("image row index out of range");
  }
  void check_pixel(std::size_t x, std::size_t y) const {
    if (x >= width || y >= height || y * width + x >= pixels.size())
      base::contract_fail("image pixel index out of range");
  }
};

// The row-parallel loop: kernel(y, row) once per row of `width` elements,
// rows spread over the shared pool; a kernel writes only its own row.
using base::par_rows;

template <class P, class Kernel>
void par_rows(PixelList<P>& elements, std::size_t width, Kernel&& kernel) {
  base::par_rows(std::span<P>(elements), width, static_cast<Kernel&&>(kernel));
}

namespace detail {

// Stops with a contract failure when the image holds fewer pixels than its
// size promises, before any kernel could read past the list.
template <class P>
std::size_t checked_pixel_count(const Image<P>& image, const char* operation) {
  const std::size_t n = image.pixel_count();
  if (image.pixels.size() < n) {
    base::contract_fail(std::string(operation) + ": index out of range (" + std::to_string(image.pixels.size()) +
                        " pixels for " + std::to_string(image.width) + " x " + std::to_string(image.height) + ")");
  }
  return n;
}

}  // namespace detail

// f(x, y) gives pixel (x, y); called once per pixel, row by row, on the
// calling thread.
template <class F>
auto from_fn(std::size_t width, std::size_t height, F&& f) {
  using P = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t, std::size_t>>;
  Image<P> out{PixelList<P>::uninitialized(0), width, height};
  out.pixels = PixelList<P>::uninitialized(out.pixel_count());
  P* dst = out.pixels.data();
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) *dst++ = f(x, y);
  return out;
}

// A new image of f(pixel) for every pixel; rows run in parallel.
template <class P, class F>
auto map(const Image<P>& image, F&& f) {
  using Q = std::remove_cvref_t<std::invoke_result_t<F&, const P&>>;
  const std::size_t n = detail::checked_pixel_count(image, "map");
  Image<Q> out{PixelList<Q>::uninitialized(n), image.width, image.height};
  const P* source = image.pixels.data();
  const std::size_t w = image.width;
  par_rows(out.pixels, w, [&](std::size_t y, std::span<Q> row) {
    const P* in = source + y * w;
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(in[x]);
  });
  return out;
}

// Replaces every pixel p by f(p); rows run in parallel.
template <class P, class F>
void map_in_place(Image<P>& image, F&& f) {
  const std::size_t n = detail::checked_pixel_count(image, "map_in_place");
  par_rows(std::span<P>(image.pixels.data(), n), image.width, [&](std::size_t, std::span<P> row) {
    for (P& p : row) p = f(static_cast<const P&>(p));
  });
}

// A new image of f(a, b) for the pixels at the same place in two images of
// the same size; rows run in parallel.
template <class P, class O, class F>
auto zip_map(const Image<P>& image, const Image<O>& other, F&& f) {
  if (image.width != other.width || image.height != other.height) {
    base::contract_fail("zip_map: size mismatch (" + std::to_string(image.width) + ", " +
                        std::to_string(image.height) + ") vs (" + std::to_string(other.width) + ", " +
                        std::to_string(other.height) + ")");
  }
  using Q = std::remove_cvref_t<std::invoke_result_t<F&, const P&, const O&>>;
  const std::size_t n = detail::checked_pixel_count(image, "zip_map");
  detail::checked_pixel_count(other, "zip_map");
  Image<Q> out{PixelList<Q>::uninitialized(n), image.width, image.height};
  const P* a = image.pixels.data();
  const O* b = other.pixels.data();
  const std::size_t w = image.width;
  par_rows(out.pixels, w, [&](std::size_t y, std::span<Q> row) {
    const P* ra = a + y * w;
    const O* rb = b + y * w;
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(ra[x], rb[x]);
  });
  return out;
}

// An RGBA image from R, G, B, A bytes per pixel; nothing unless the byte
// count is exactly width * height * 4. The bytes are copied.
std::optional<Image<Rgba8>> from_bytes(std::size_t width, std::size_t height, std::span<const std::uint8_t> bytes);

// The R, G, B, A bytes of every pixel in pixel order, as a new list.
std::vector<std::uint8_t> as_bytes(const Image<Rgba8>& image);

// 8-bit sRGB to linear RGB through the decoding table; alpha is dropped.
Image<Rgb> to_linear(const Image<Rgba8>& image);

// Linear RGB to 8-bit sRGB through the encoding table, alpha 255. Values
// outside 0..1 are clamped and NaN encodes to 0.
Image<Rgba8> to_srgb8(const Image<Rgb>& image);

// The Rec.2020 luminance of every pixel.
Image<float> luminance(const Image<Rgb>& image);

}  // namespace osprane::raster
