// The command context of one render and the filter building blocks the GPU
// render is made of: kernel dispatch, copies and clears, element-wise maps,
// separable resampling, box-pass Gaussians and the guided-filter family.
// Each is the twin of the processor's filter of the same name and only
// records work; nothing here reads back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/ctx.h"
#include "raster/resample.h"

namespace osprane::gpu::render {

using ctx::Buf;

// Nominal invocations recorded before the encoder is submitted.
inline constexpr std::uint64_t kSubmitEvery = 1ull << 24;
// Most workgroups in one grid row of an element-wise dispatch.
inline constexpr std::uint32_t kMapRowGroups = 32768;

class Cx {
 public:
  explicit Cx(ctx::Gpu& gpu) : gpu_(&gpu) {}
  ctx::Gpu& gpu() { return *gpu_; }

  void run(std::string_view name, std::span<const std::uint32_t> params, std::initializer_list<const Buf*> buffers,
           ctx::Groups groups);
  Buf copy(const Buf& src);
  Buf zeroed(std::size_t words);
  // Records a copy of `words` words from src (at src_word) into dst (at dst_word).
  void copy_into(const Buf& src, std::size_t src_word, const Buf& dst, std::size_t dst_word, std::size_t words);
  // Submits what is recorded (a stage mark).
  void submit();
  // Finishes the open encoder and reads n values of `source` back.
  template <class T>
  std::vector<T> read(const Buf& source, std::size_t n) {
    pending_ = 0;
    return gpu_->finish_and_read<T>(take_encoder(), source, n);
  }
  std::uint64_t pending() const { return pending_; }

 private:
  vk::CommandEncoder& encoder();
  vk::CommandEncoder take_encoder();
  ctx::Gpu* gpu_;
  std::optional<vk::CommandEncoder> encoder_;
  std::uint64_t pending_ = 0;
};

// Workgroups of an element-wise dispatch over n items.
ctx::Groups map_groups(std::size_t n);
void map(Cx& cx, std::string_view name, std::size_t n, std::span<const std::uint32_t> extra, const Buf* a, const Buf* b,
         const Buf* c, const Buf& dst);
// The tap table of resample::weights: (first, count, weight offset) per
// destination index, then the weights as float bits.
std::vector<std::uint32_t> taps(std::size_t source, std::size_t dest, raster::ResampleFilter filter);
Buf resize(Cx& cx, const Buf& src, std::size_t sw, std::size_t sh, std::size_t dw, std::size_t dh, std::uint32_t nc,
           raster::ResampleFilter filter);
// The passes of gaussian(): (vertical, radius) in order.
std::vector<std::pair<bool, std::size_t>> gaussian_passes(std::size_t w, std::size_t h, float sigma);
Buf gaussian(Cx& cx, const Buf& src, std::size_t w, std::size_t h, std::uint32_t nc, float sigma);
Buf guided_coeffs(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps);
Buf guided(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps);
Buf guided_fast(Cx& cx, const Buf& p, std::size_t w, std::size_t h, float r, float eps);
Buf tone_base(Cx& cx, const Buf& p, std::size_t w, std::size_t h, std::uint32_t k, float r);

}  // namespace osprane::gpu::render
